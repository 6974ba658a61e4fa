import Pictally

// AppButton in its "filled" emphasis.
AppButton { kind: "filled" }
