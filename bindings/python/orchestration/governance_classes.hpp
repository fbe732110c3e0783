// The orchestration area's classes of run accounting and messaging, each
// made once per process by the frame (Class<Def>):
//
//   OrchGovernanceBudgetTracker, OrchBudgetSnapshot, OrchDimensionSnapshot,
//   OrchBudgetEvent, OrchBudgetEventType, OrchBudgetWarningZone,
//   OrchBudgetWarningConfig, OrchBudgetWarning    (budget_classes.cpp)
//   OrchDerelictionConfig, OrchDerelictionDetector, OrchDerelictionWarning,
//   OrchDerelictionSeverity, OrchDutyType         (dereliction_classes.cpp)
//   OrchAccountabilityTracker, OrchAccountabilityRecord,
//   OrchAccountabilityOutcome                     (accountability_classes.cpp)
//   OrchVacancyManager, OrchVacancyEvent, OrchVacancyAction,
//   OrchOrphanType                                (vacancy_classes.cpp)
//   OrchTransportPayload, OrchTransportEnvelope, OrchMessageTransport,
//   OrchTurnRole, OrchHistoryConfig, OrchConversationHistory,
//   OrchConversationTurn                          (messaging_classes.cpp)
//   OrchGovernanceHooks, OrchGovernanceSnapshot   (hooks_classes.cpp)
//
// What the managers' methods refuse (every UUID argument in any standard
// form, else ValueError "invalid UUID: <fault>" before anything else is
// looked at; a refused call changes nothing):
//   OrchGovernanceBudgetTracker  ValueError "<dimension>: <amount> is not a
//                                representable budget amount: <reason>" for
//                                NaN, infinite, negative or oversized
//                                amounts and for an allocation that would
//                                carry the total past 2^64 - 1 microdollars;
//                                a consumption past the allocation is False
//   OrchDerelictionConfig        ValueError for a NaN or infinite overspend
//                                ratio (checked first) and for a limit that
//                                is negative, not finite or 2^64 s or more
//   OrchAccountabilityTracker    ValueError "governance violation: ..." for
//                                an empty or malformed address in assign
//                                and the recordings; the queries, unassign
//                                and lookup take any text
//   OrchConversationHistory      ValueError "unknown role: '<role>'"
//   OrchTransportPayload         ValueError "invalid JSON context: ..." /
//                                "invalid JSON result: ..."
//
// Thread safety: as the managers of orchestration_classes.hpp: every call
// holds the interpreter lock and makes one call of a thread-safe component.
// OrchConversationHistory holds its history by value; add_turn and compact
// borrow it exclusively.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "orchestration/orch_frame.hpp"
#include "tamrix/governance/accountability.hpp"
#include "tamrix/governance/cascade_vacancy.hpp"
#include "tamrix/governance/dereliction.hpp"
#include "tamrix/governance/governance_budget.hpp"
#include "tamrix/governance/governed_supervisor.hpp"
#include "tamrix/history/conversation_history.hpp"
#include "tamrix/planning/message_outbox.hpp"

namespace quorvel::python::orchestration {

namespace gov = tamrix::governance;

// The budget-warning record, which no operation makes.
struct BudgetWarning {
  std::string dimension;
  double usage_pct = 0.0;
  double threshold = 0.0;
  std::string message;
  std::optional<std::string> node_id;
};

struct BudgetWarningConfig {
  double flag_threshold = 0.80;
  double hold_threshold = 0.95;
};

// A dereliction configuration and its heartbeat in seconds as given, which
// the representation shows even where the duration saturates.
struct DerelictionSettings {
  gov::DerelictionConfig config;
  double heartbeat_secs = 60.0;
};

QUORVEL_ORCH_CLASS(OrchGovernanceBudgetTracker, std::shared_ptr<gov::GovernanceBudgetTracker>);
QUORVEL_ORCH_CLASS(OrchBudgetSnapshot, gov::GovernanceBudgetSnapshot);
QUORVEL_ORCH_CLASS(OrchDimensionSnapshot, gov::BudgetDimensionSnapshot);
QUORVEL_ORCH_CLASS(OrchBudgetEvent, gov::GovernanceBudgetEvent);
QUORVEL_ORCH_CLASS(OrchBudgetEventType, gov::GovernanceBudgetEventType);
QUORVEL_ORCH_CLASS(OrchBudgetWarningZone, std::uint8_t);
QUORVEL_ORCH_CLASS(OrchBudgetWarningConfig, BudgetWarningConfig);
QUORVEL_ORCH_CLASS(OrchBudgetWarning, BudgetWarning);

QUORVEL_ORCH_CLASS(OrchDerelictionConfig, DerelictionSettings);
QUORVEL_ORCH_CLASS(OrchDerelictionDetector, std::shared_ptr<gov::DerelictionDetector>);
QUORVEL_ORCH_CLASS(OrchDerelictionWarning, gov::DerelictionWarning);
QUORVEL_ORCH_CLASS(OrchDerelictionSeverity, gov::DerelictionSeverity);
QUORVEL_ORCH_CLASS(OrchDutyType, gov::DutyType);

QUORVEL_ORCH_CLASS(OrchAccountabilityTracker, std::shared_ptr<gov::AccountabilityTracker>);
QUORVEL_ORCH_CLASS(OrchAccountabilityRecord, gov::AccountabilityRecord);
QUORVEL_ORCH_CLASS(OrchAccountabilityOutcome, gov::AccountabilityOutcome);

QUORVEL_ORCH_CLASS(OrchVacancyManager, std::shared_ptr<gov::VacancyManager>);
QUORVEL_ORCH_CLASS(OrchVacancyEvent, gov::VacancyEvent);
QUORVEL_ORCH_CLASS(OrchVacancyAction, gov::VacancyAction);
QUORVEL_ORCH_CLASS(OrchOrphanType, gov::OrphanType);

QUORVEL_ORCH_CLASS(OrchTransportPayload, tamrix::planning::TransportPayload);
QUORVEL_ORCH_CLASS(OrchTransportEnvelope, tamrix::planning::TransportEnvelope);
QUORVEL_ORCH_CLASS(OrchMessageTransport, std::shared_ptr<tamrix::planning::MessageOutbox>);
QUORVEL_ORCH_CLASS(OrchTurnRole, tamrix::TurnRole);
QUORVEL_ORCH_CLASS(OrchHistoryConfig, tamrix::HistoryConfig);
QUORVEL_ORCH_CLASS(OrchConversationHistory, tamrix::ConversationHistory);
QUORVEL_ORCH_CLASS(OrchConversationTurn, tamrix::HistoryTurn);

QUORVEL_ORCH_CLASS(OrchGovernanceHooks, gov::GovernanceHooks);
QUORVEL_ORCH_CLASS(OrchGovernanceSnapshot, gov::GovernanceSnapshot);


}  // namespace quorvel::python::orchestration
