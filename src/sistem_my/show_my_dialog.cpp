/*
 * Keeps the loaded caption and button texts in ShowMyDialog_var and answers the dialog front ends
 * from it. Each setter fills every field, using the English fallback for an empty text, then calls
 * the single listener. Readers apply the same fallback again. Six fixed button sets are found by
 * exact match and returned in display order.
 */
#include "sistem_my/show_my_dialog.h"
#include "sistem_my/caught.h"

#include <vector>

namespace sistem_my {

TShowMyDialog_var ShowMyDialog_var;

namespace {
std::function<void()> g_listener;
TShowMyDialogHandler g_handler;

// Only an empty text is replaced; a text made of spaces is kept as given.
std::string Or(const std::string& text, const char* fallback) {
  return text.empty() ? std::string(fallback) : text;
}

using Field = std::string TShowMyDialog_var::*;
// By dialog kind and by button kind.
constexpr Field kCaptionFields[5] = {&TShowMyDialog_var::Warning_s, &TShowMyDialog_var::Error_s,
                                     &TShowMyDialog_var::Information_s,
                                     &TShowMyDialog_var::Confirmation_s, &TShowMyDialog_var::Custom_s};
// Both caption tables are indexed by the TMsgDlgType value, so their order follows mtWarning
// through mtCustom.
constexpr const char* kCaptionFallbacks[5] = {"Warning", "Error", "Information", "Confirmation", "Custom"};
// Indexed by the TMsgDlgBtn value in ShowMyDialog_ButtonText, so the order runs from mbYes to
// mbClose.
constexpr Field kButtonFields[12] = {
    &TShowMyDialog_var::mbYes_s,      &TShowMyDialog_var::mbNo_s,      &TShowMyDialog_var::mbOK_s,
    &TShowMyDialog_var::mbCancel_s,   &TShowMyDialog_var::mbAbort_s,   &TShowMyDialog_var::mbRetry_s,
    &TShowMyDialog_var::mbIgnore_s,   &TShowMyDialog_var::mbAll_s,     &TShowMyDialog_var::mbNoToAll_s,
    &TShowMyDialog_var::mbYesToAll_s, &TShowMyDialog_var::mbHelp_s,    &TShowMyDialog_var::mbClose_s};
constexpr const char* kButtonFallbacks[12] = {"Yes",   "No",  "OK",        "Cancel",     "Abort", "Retry",
                                              "Ignore", "All", "No to All", "Yes to All", "Help",  "Close"};

// Exceptions from the listener are reported through Caught and stop here, so a setter never throws
// because of the listener.
void Notify() {
  if (!g_listener) return;
  try {
    g_listener();
  } catch (...) {
    sistem_my::Caught();
    // A replacement that fails is skipped.
  }
}

// The index is the layout number; layout 0, OK alone, is the one where the Qt box lets Escape
// choose OK.
const std::vector<TMsgDlgBtn> kLayouts[6] = {
    {mbOK}, {mbOK, mbCancel}, {mbAbort, mbRetry, mbIgnore}, {mbYes, mbNo, mbCancel},
    {mbYes, mbNo}, {mbRetry, mbCancel}};
}  // namespace

void SetMyDialogCaptions(const std::string& Warning, const std::string& Error,
                         const std::string& Information, const std::string& Confirmation,
                         const std::string& Custom) {
  const std::string* texts[] = {&Warning, &Error, &Information, &Confirmation, &Custom};
  // Assigns through member pointers: k = 1 writes Error_s from Error, or "Error" when Error is
  // empty.
  for (int k = 0; k < 5; ++k) ShowMyDialog_var.*kCaptionFields[k] = Or(*texts[k], kCaptionFallbacks[k]);
  Notify();
}

void SetMyDialogButtons(const std::string& Yes, const std::string& No, const std::string& OK,
                        const std::string& Cancel, const std::string& Abort,
                        const std::string& Retry, const std::string& Ignore,
                        const std::string& All, const std::string& NoToAll,
                        const std::string& YesToAll, const std::string& Help,
                        const std::string& Close) {
  const std::string* texts[] = {&Yes, &No, &OK, &Cancel, &Abort, &Retry, &Ignore, &All, &NoToAll,
                                &YesToAll, &Help, &Close};
  for (int b = 0; b < 12; ++b) ShowMyDialog_var.*kButtonFields[b] = Or(*texts[b], kButtonFallbacks[b]);
  Notify();
}

void ShowMyDialog_Clear() {
  // Resets every field to the struct's defaults; readers still fall back to English wherever a
  // field is empty.
  ShowMyDialog_var = TShowMyDialog_var{};
  Notify();
}

// Holds one listener at a time; an empty function turns notification off.
void SetMyDialogTextsListener(std::function<void()> listener) { g_listener = std::move(listener); }

std::string ShowMyDialog_Caption(int Kind) {
  // A kind outside mtWarning..mtCustom, such as -1, reads the Information caption.
  const int k = Kind >= mtWarning && Kind <= mtCustom ? Kind : static_cast<int>(mtInformation);
  return Or(ShowMyDialog_var.*kCaptionFields[k], kCaptionFallbacks[k]);
}

TMsgDlgType ShowMyDialog_IconKind(int Kind) {
  switch (Kind) {
    case mtWarning: return mtWarning;
    case mtError: return mtError;
    case mtConfirmation: return mtConfirmation;
    default: return mtInformation;
  }
}

int ShowMyDialog_Layout(ButtonSet Buttons) {
  for (int i = 0; i < 6; ++i) {
    ButtonSet set;
    // Builds each layout's bit set and requires equality: {mbOK, mbCancel} gives 1, while {mbOK,
    // mbCancel, mbHelp} matches none and gives -1.
    for (const TMsgDlgBtn b : kLayouts[i]) set = ButtonSet::FromBits(set.bits() | ButtonSet{b}.bits());
    if (set == Buttons) return i;
  }
  return -1;
}

std::vector<TMsgDlgBtn> ShowMyDialog_LayoutButtons(int layout) {
  if (layout < 0 || layout >= 6) return {};
  return kLayouts[layout];
}

std::string ShowMyDialog_ButtonText(TMsgDlgBtn button) {
  // Values outside mbYes..mbClose give an empty text instead of reading past the table.
  if (button < mbYes || button > mbClose) return {};
  return Or(ShowMyDialog_var.*kButtonFields[button], kButtonFallbacks[button]);
}

int ShowMyDialog_Result(TMsgDlgBtn button) {
  // Every button in kLayouts has an id here; All, NoToAll, YesToAll, Help and Close give idFailed.
  switch (button) {
    case mbOK: return idOK;
    case mbCancel: return idCancel;
    case mbAbort: return idAbort;
    case mbRetry: return idRetry;
    case mbIgnore: return idIgnore;
    case mbYes: return idYes;
    case mbNo: return idNo;
    default: return idFailed;
  }
}

void SetShowMyDialogHandler(TShowMyDialogHandler handler) { g_handler = std::move(handler); }

const TShowMyDialogHandler& ShowMyDialogHandler() { return g_handler; }

}  // namespace sistem_my
