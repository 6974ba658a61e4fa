#pragma once

#include "photo_meta.h"

#include <QString>

#include <optional>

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
