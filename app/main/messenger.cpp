#include "messenger.h"

void Messenger::show(const QString& text, int durationMs)
{
    Q_EMIT messageRequested(text, durationMs);
}
