import QtQuick
import Pictally

// The icon of an answer's status: "pending", "photos" or "noPhotos".
MaterialIcon {
    property string status: "pending"

    size: 20
    name: status === "photos" ? "check_circle" : status === "noPhotos" ? "no_photography" : "hourglass_full"
    color: status === "photos" ? Theme.brand.successColor
         : status === "noPhotos" ? Theme.colors.outline
         : Theme.brand.pendingColor
}
