#pragma once

#include <QString>

#include <optional>

class Router;

// What the join and invitation screens share: how a claimed or already held slot leads
// into its group, and the texts both screens show.
namespace linkscreen {

inline const QString welcomeText = QStringLiteral("Du er med! Koble til e-post så mister du ikke plassen din.");
inline constexpr int welcomeDurationMs = 6000;
// A lookup or claim that failed for want of the backend; the screens otherwise have no word
// for it.
inline const QString failedText = QStringLiteral("Noe gikk galt – prøv igjen");

// The location of a group, opening on its requests when a request id came with the link.
[[nodiscard]] QString groupLocation(const QString& groupId, const std::optional<QString>& requestId);

// Leaves the link screen for good: home at the bottom, the group on top, so going back
// from the group leads home rather than to the link. Takes copies: the navigation removes
// the screen that asks for it.
void enterGroup(Router* router, QString groupId, std::optional<QString> requestId);

// A link parameter as the screens use it: trimmed, and none when empty.
[[nodiscard]] std::optional<QString> optionalParam(const QString& value);

} // namespace linkscreen
