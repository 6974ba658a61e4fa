#pragma once

#include "group.h"
#include "photo_request.h"
#include "request_response.h"

#include <QList>

// The snapshot of everything the signed-in user may see. The state store owns it and
// changes its lists in place; a load or refresh replaces it whole.
struct AppData {
    QList<Group> groups;
    QList<PhotoRequest> requests;
    QList<RequestResponse> responses;

    [[nodiscard]] QByteArray toJson() const;
};
