#pragma once

#include "enum_text.h"

#include <QString>

#include <optional>

// Outcomes of backend operations whose result the user reads as a message.

enum class ClaimTokenOutcome { claimed, alreadyClaimed, invalid, error };
enum class InviteSendResult { sent, noEmail, rateLimited, notAuthorized, error };
enum class ReminderResult { sent, noneMissing, rateLimited, noDevices, notAuthorized, error };
enum class EmailAuthResult { ok, emailTaken, error };

// Outcome of claiming a slot by invitation token, with the slot's group when it was found.
struct ClaimResult {
    ClaimTokenOutcome outcome = ClaimTokenOutcome::error;
    std::optional<QString> groupId;
};

template <>
struct EnumNames<ClaimTokenOutcome> {
    static constexpr const char* type = "ClaimTokenOutcome";
    static constexpr std::array<const char*, 4> values{"claimed", "alreadyClaimed", "invalid", "error"};
};

template <>
struct EnumNames<InviteSendResult> {
    static constexpr const char* type = "InviteSendResult";
    static constexpr std::array<const char*, 5> values{"sent", "noEmail", "rateLimited", "notAuthorized",
                                                       "error"};
};

template <>
struct EnumNames<ReminderResult> {
    static constexpr const char* type = "ReminderResult";
    static constexpr std::array<const char*, 6> values{"sent",      "noneMissing",   "rateLimited",
                                                       "noDevices", "notAuthorized", "error"};
};

template <>
struct EnumNames<EmailAuthResult> {
    static constexpr const char* type = "EmailAuthResult";
    static constexpr std::array<const char*, 3> values{"ok", "emailTaken", "error"};
};
