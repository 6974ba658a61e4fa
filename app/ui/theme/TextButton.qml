import Pictally

// AppButton in its "text" emphasis.
AppButton { kind: "text" }
