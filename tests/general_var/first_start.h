#pragma once
// Parametrs.ini as the first start writes it under a comma locale.
namespace test_util {

inline constexpr char16_t kFirstStart[] =
    u"[Settings]\r\nDebugEnabled=0\r\nget_wxy_TimeRepetition=1000\r\nDataKVADRefresh=100\r\n"
    u"Convis=0\r\nADCFLT_Frequency=2\r\nADCFLT_Filtr=1\r\nADCTYP_ACP_StateWorking=1\r\n"
    u"ADCTYP_SensorMode=1\r\nADCTYP_RangeCount=0\r\nADCTYP_Model=0\r\nSENSXY_synchron=1\r\n"
    u"FiltrWvisible=1\r\n"
    u"[Main]\r\nSensitivity=1\r\nOSETX=0\r\nOSETY=0\r\nSENSX=100\r\nSENSY=100\r\n"
    u"[NameHIDScales]\r\nNameHID0=ToviKVAD\r\nTypeHID0=TypeHIDKVAD\r\nEnabled0=1\r\n"
    u"NameHID1=Tovi KVAD_01 HID\r\nTypeHID1=TypeHIDKVAD\r\nEnabled1=1\r\n"
    u"NameHID2=ToviKEY\r\nTypeHID2=TypeHIDToviKEY\r\nEnabled2=1\r\n"
    u"NameHID3=USB-RS232 Bridge\r\nTypeHID3=TypeHIDUSB_RS232_Bridge\r\nEnabled3=0\r\n";

// Where the language keys go in it.
inline constexpr char16_t kLanguageKeysAfter[] = u"FiltrWvisible=1\r\n";

}  // namespace test_util
