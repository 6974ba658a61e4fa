#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppState;

// The home screen's state: whether the first load is still running, failed, or done, and
// the retry after a failed first load.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)

public:
    enum class Status { loading, failed, loaded };
    Q_ENUM(Status)

    explicit HomeController(QObject* parent = nullptr);

    [[nodiscard]] Status status() const;
    [[nodiscard]] bool retrying() const { return m_retrying; }

    // Runs the first load again ("Prøv igjen").
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    QPointer<AppState> m_state;
    bool m_retrying = false;
};
