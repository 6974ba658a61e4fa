#pragma once

#include <QCoro/QCoroTask>

class Repository;

// Push notifications belong to the mobile apps. The desktop keeps the three hooks the rest
// of the app calls, and each completes at once without doing anything.

// After the first load, with the gateway.
QCoro::Task<> initPushNotifications(Repository& repository);
// After the signed-in identity changed.
QCoro::Task<> refreshPushRegistration();
// From the home screen, once it shows groups.
QCoro::Task<> maybePromptForPush();
