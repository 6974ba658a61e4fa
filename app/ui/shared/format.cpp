#include "format.h"

#include "display_text.h"
#include "ui/picker/picker_files.h"

QString Format::avatarLetter(const QString& name)
{
    return ::avatarLetter(name);
}

QString Format::uploadSuccessText(int count)
{
    return ::uploadSuccessText(count);
}

bool Format::isWideLayout(double windowWidth)
{
    return ::isWideLayout(windowWidth);
}

QString Format::formatSize(qint64 bytes)
{
    return ::formatSize(bytes);
}

QString Format::goneRequestTitle() const
{
    return ::goneRequestTitle();
}

QString Format::goneRequestText() const
{
    return ::goneRequestText();
}
