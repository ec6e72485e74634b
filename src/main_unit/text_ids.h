#pragma once
// Catalogue numbers of the main window's texts (languages_unit), by what
// they say. The Russian text is the catalogue's; the English one is in
// packaging/language/language_ENG.ini.
namespace main_unit {

enum TTextId : int {
  kTextNoValue = 101,            // "-------": a value not known yet
  kTextNoRate = 102,             // "---": samples per second not known yet
  kTextVersion = 106,            // " ver: "
  kTextRevision = 107,           // "; rev: "
  kTextSeparator = 108,          // "; "
  kTextMinX = 109,               // "MinX: "
  kTextMaxX = 110,               // "MaxX: "
  kTextMinY = 111,               // "MinY: "
  kTextMaxY = 112,               // "MaxY: "
  kTextDevice = 113,             // "Device" (N "not connected")
  kTextNotConnected = 114,       // "not connected"
  kTextFirmwareDate = 115,       // "; date: "
  kTextConfigCode = 116,         // "; config: "
  kTextAdcMode = 117,            // "ADC mode"
  kTextBipolar = 118,            // "bipolar"
  kTextUnipolar = 119,           // "unipolar"
  kTextSensorMounting = 122,     // "Sensor mounting"
  kTextSensorsNormal = 123,      // "normal"
  kTextSensorsInverted = 124,    // "inverted"
  kTextRangeCount = 127,         // "Number of ranges"; 128-130 the counts 1 to 3
  kTextCommandFailed = 135,      // "The command could not be executed"
  kTextLoadAndCentre = 136,      // "WXY": the load and the centre shown
  kTextLoadOnly = 137,           // "W": the load alone shown
  kTextAboveRange = 143,         // "‾‾‾‾‾‾‾": the load above the display's range
  kTextBelowRange = 144,         // "_____": below it
  kTextSerialMark = 146,         // "#" before a serial number
  kTextKindPlatform = 147,       // "KVAD"
  kTextKindReceiver = 148,       // "ToviKEY"
  kTextKindBridge = 149,         // "Bridge"
  kTextSent = 394,               // "Sent"
  kTextConfigApplied = 395,      // "Configuration applied"
  kTextCouldNotApply = 396,      // "Could not apply: "
  kTextNotConfirmed = 397,       // "The device did not confirm the command"
  kTextOldFirmware = 398,        // "old firmware"
  kTextModel = 399,              // "Model"
  kTextModelName0 = 400,         // 400-435: the model names, by model number
  kTextError = 450,              // "Error"
  kTextPairingFailed = 451,      // "The devices could not be paired. ..."
  kTextPaired = 452,             // "The devices are paired. ..."
  kTextPairingMayHaveFailed = 453,
  kTextNoAnswer = 454,           // "the device did not answer"
  kTextChannelOutOfRange = 455,  // "Channel 1 was set instead of the one given. ..."
};

}  // namespace main_unit
