import Pictally

// AppButton in its "tonal" emphasis.
AppButton { kind: "tonal" }
