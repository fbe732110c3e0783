// The 26 checks behind conformance::run_check, one per requirement id,
// and what they share. Internal to the suite.
#pragma once

#include <filesystem>
#include <string>

#include "zavov_odade/conformance/conformance.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade::conformance::checks {

// The error as a check's message shows it: a plain listing's or read's
// failure as the system's text, any other as its message.
std::string os_text(const TrustDirectoryError& error);

// Metadata readable (links followed) and saying directory.
bool folder_exists(const std::filesystem::path& path) noexcept;

// Read-only checks.
CheckVerdict genesis_must_001(TrustProject& project);
CheckVerdict genesis_must_002(TrustProject& project);
CheckVerdict genesis_may_001(TrustProject& project);
CheckVerdict const_must_001(TrustProject& project);
CheckVerdict const_should_001(TrustProject& project);
CheckVerdict anc_must_001(TrustProject& project);
CheckVerdict anc_must_002(TrustProject& project);
CheckVerdict anc_should_001(TrustProject& project);
CheckVerdict anc_may_001(TrustProject& project);
CheckVerdict ver_must_001(TrustProject& project);
CheckVerdict ver_should_001(TrustProject& project);
CheckVerdict ver_may_001(TrustProject& project);

// Checks that record into the project.
CheckVerdict att_must_001(TrustProject& project);
CheckVerdict att_must_002(TrustProject& project);
CheckVerdict att_may_001(TrustProject& project);
CheckVerdict att_should_001(TrustProject& project);
CheckVerdict post_must_001(TrustProject& project);
CheckVerdict post_should_001(TrustProject& project);
CheckVerdict del_must_001(TrustProject& project);
CheckVerdict del_must_002(TrustProject& project);
CheckVerdict del_should_001(TrustProject& project);
CheckVerdict del_should_002(TrustProject& project);
CheckVerdict hold_should_001(TrustProject& project);
CheckVerdict mir_must_001(TrustProject& project);
CheckVerdict mir_should_001(TrustProject& project);
CheckVerdict mir_should_002(TrustProject& project);

}  // namespace quorvel::zavov_odade::conformance::checks
