#include "push_hooks.h"

QCoro::Task<> initPushNotifications(Repository& /*repository*/)
{
    co_return;
}

QCoro::Task<> refreshPushRegistration()
{
    co_return;
}

QCoro::Task<> maybePromptForPush()
{
    co_return;
}
