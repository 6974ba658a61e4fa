#pragma once

#include "photo_meta.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <optional>

// The endings of the names that are videos, lower case with their dot.
inline constexpr std::array<QLatin1StringView, 7> videoEndings{
    QLatin1StringView(".mp4"),  QLatin1StringView(".mov"), QLatin1StringView(".m4v"),
    QLatin1StringView(".webm"), QLatin1StringView(".mkv"), QLatin1StringView(".avi"),
    QLatin1StringView(".3gp")};

// One photo or video as the galleries show it; built on demand by the state store.
struct GroupPhoto {
    QString storagePath;
    // Signed address of the original as the store keeps it; "" until a screen has asked the
    // store to sign it (AppState::signedUrl).
    QString url;
    // Signed address of the thumbnail, else of the original; "" when neither is signed yet.
    QString thumbUrl;
    QString requestId;
    QString memberId;
    std::optional<PhotoMeta> meta;
    // Storage path of the thumbnail; "" when the item has none (videos).
    QString thumbPath;

    [[nodiscard]] bool isVideo() const;
    // The name offered when saving the original: the last path segment without the two
    // "-"-separated prefixes (upload stamp and position) that uploads put in front of it.
    [[nodiscard]] QString filename() const;

    friend bool operator==(const GroupPhoto&, const GroupPhoto&) = default;
};
