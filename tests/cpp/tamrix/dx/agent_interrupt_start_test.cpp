#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "tamrix/dx/agent_interrupt.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::tamrix::dx {
namespace {

// The address space the process maps now, in bytes.
rlim_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// In a child whose address space cannot take a new thread's stack: the
// checkpoint's writer thread cannot start, and the firing must still reach
// the chained interrupt and tell what was lost. The exit code is the count
// of what went wrong.
int fire_without_threads() {
  auto capture = common::log::CaptureSink::install();
  auto memory = std::make_shared<SessionMemory>();
  AgentInterrupt first;
  AgentInterrupt second;
  first.checkpoint_on_interrupt(memory, {{"state", core::Value("active")}});
  first.chain(second);
  // New threads ask for a stack larger than any that glibc keeps cached
  // from threads of earlier tests, so each needs a fresh mapping, which the
  // limit refuses.
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, 256u << 20) != 0 ||
      ::pthread_setattr_default_np(&attr) != 0) {
    return 100;
  }
  const rlimit limit{mapped_bytes() + (16u << 20), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 100;
  first.request_interrupt();
  int faults = 0;
  if (!first.is_interrupted()) ++faults;
  if (!second.is_interrupted()) ++faults;
  const auto logged = capture->find("interrupt checkpoint could not start; no keys persisted");
  if (logged.size() != 1 || logged[0].level != common::log::Level::Error) ++faults;
  return faults;
}

TEST(AgentInterruptStart, AWriterThatCannotStartIsLoggedAndTheFiringGoesOn) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(fire_without_threads());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel::tamrix::dx
