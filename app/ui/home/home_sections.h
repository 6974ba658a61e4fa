#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class AppState;

// One line of the home screen's group list.
struct HomeRow {
    enum class Kind { header, card, emptyHint, gap };

    Kind kind = Kind::gap;
    // Section title of a header.
    QString title;
    // A card's group, with what the card shows.
    QString groupId;
    QString name;
    QString subtitle;
    QString iconUrl;
    bool invited = false;
    bool selected = false;

    [[nodiscard]] QVariantMap toVariant() const;
    friend bool operator==(const HomeRow&, const HomeRow&) = default;
};

// "2 deltakere · 1 bilde": the group's slots and its photos and videos, singular for 1.
[[nodiscard]] QString groupCountsText(qsizetype memberCount, qsizetype photoCount);

// The list content, in order: invitations (only when there are any), the user's own groups
// (an empty hint when none), the groups the user takes part in (only when there are any).
// Only cards in the last two sections can be `selected`; invited cards never show a
// picture or counts.
[[nodiscard]] QList<HomeRow> homeRows(const AppState& state, const std::optional<QString>& selectedId);
