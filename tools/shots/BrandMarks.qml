import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// Every brand mark and shared display element on one page, for the screenshots.
ApplicationWindow {
    width: 900
    height: 640
    color: Theme.colors.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24

        RowLayout {
            spacing: 32
            Wordmark {}
            PrintStack { size: 120 }
            PrintStack { size: 90 }
            PrintStackIcon {}
            PrintStackIcon { invite: true }
        }
        RowLayout {
            spacing: 16
            GradientCta { iconName: "add"; label: "Ny gruppe" }
            GradientCta { iconName: "cloud_upload"; label: "Last opp (0)"; enabled: false }
        }
        GradientCta { iconName: "photo_camera"; label: "Be om bilder"; expand: true }
        RowLayout {
            spacing: 12
            MemberAvatar { name: "kari"; claimed: true }
            MemberAvatar { name: "øystein" }
            MemberAvatar { name: "" }
            StatusIcon { status: "pending" }
            StatusIcon { status: "photos" }
            StatusIcon { status: "noPhotos" }
        }
        CriteriaChips {
            Layout.fillWidth: true
            chips: [
                { icon: "schedule", text: "lørdag 2. mai 10:00–23:59" },
                { icon: "place", text: "Lillehammer (3 km)" },
                { icon: "person_outline", text: "Kari, Ola, Per" }
            ]
        }
        Item { Layout.fillHeight: true }
    }
}
