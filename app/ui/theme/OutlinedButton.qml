import Pictally

// AppButton in its "outlined" emphasis.
AppButton { kind: "outlined" }
