// The dead-letter entry class: one failed run, owning its engine record.
#pragma once

#include "core/store_api/dead_letter_queue.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct DeadLetterEntryClass {
  using Value = core::DeadLetterEntry;
  static constexpr const char* kName = "DeadLetterEntry";
  static frame::ClassSpec spec();
};
using PyDeadLetterEntry = frame::Class<DeadLetterEntryClass>;

}  // namespace quorvel::python
