#include "app_data.h"

#include "ordered_json.h"

QByteArray AppData::toJson() const
{
    using namespace orderedjson;
    return object({
        {"groups", arrayOf(groups)},
        {"requests", arrayOf(requests)},
        {"responses", arrayOf(responses)},
    });
}
