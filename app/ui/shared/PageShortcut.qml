import QtQuick
import Pictally

// A key of a screen (F5, Esc, Enter, …), and the only kind of shortcut a screen declares.
// It works only while its screen is the one in front (PageKeys.active), so a screen
// underneath in the navigation stack never claims the key of the one in front.
Shortcut {
    // The key's own condition (nothing to refresh, a dialog open, …).
    property bool when: true

    enabled: when && PageKeys.active
}
