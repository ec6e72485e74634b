#pragma once
// Texts of the localized message box and of the toolkit's own dialog buttons,
// and the toolkit-free part of ShowMyDialog: caption by kind, layout by
// button set, and an installable handler that answers boxes without a person.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace sistem_my {

// Dialog kinds.
enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Button kinds; each is a bit of a ButtonSet (bit number = kind).
enum TMsgDlgBtn : int {
  mbYes = 0, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll,
  mbHelp, mbClose
};

class ButtonSet {
 public:
  constexpr ButtonSet() = default;
  constexpr ButtonSet(std::initializer_list<TMsgDlgBtn> buttons) {
    for (const TMsgDlgBtn b : buttons) bits_ |= 1u << static_cast<unsigned>(b);
  }
  static constexpr ButtonSet FromBits(uint32_t bits) {
    ButtonSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr uint32_t bits() const { return bits_; }
  constexpr bool has(TMsgDlgBtn b) const { return (bits_ >> static_cast<unsigned>(b)) & 1u; }
  constexpr bool operator==(const ButtonSet& o) const { return bits_ == o.bits_; }

 private:
  uint32_t bits_ = 0;
};

// Results of ShowMyDialog.
enum TMyDialogResult : int {
  idFailed = -1, idOK = 1, idCancel = 2, idAbort = 3, idRetry = 4, idIgnore = 5, idYes = 6, idNo = 7
};

struct TShowMyDialog_var {
  std::string Font_Name;
  int32_t Font_Size = 0;
  std::string Warning_s, Error_s, Information_s, Confirmation_s, Custom_s;
  std::string mbYes_s, mbNo_s, mbOK_s, mbCancel_s, mbAbort_s, mbRetry_s, mbIgnore_s, mbAll_s,
      mbNoToAll_s, mbYesToAll_s, mbHelp_s, mbClose_s;
  std::string Font_Name_vr;
  int32_t Font_Size_vr = 0;
};

// Empty until the language system first loads; cleared at shut-down.
extern TShowMyDialog_var ShowMyDialog_var;

// Store the texts; an empty argument takes its English fall-back. Every
// registered listener (the Qt part's translator) is told afterwards.
void SetMyDialogCaptions(const std::string& Warning, const std::string& Error,
                         const std::string& Information, const std::string& Confirmation,
                         const std::string& Custom);
void SetMyDialogButtons(const std::string& Yes, const std::string& No, const std::string& OK,
                        const std::string& Cancel, const std::string& Abort,
                        const std::string& Retry, const std::string& Ignore,
                        const std::string& All, const std::string& NoToAll,
                        const std::string& YesToAll, const std::string& Help,
                        const std::string& Close);
void ShowMyDialog_Clear();

// Called after every SetMyDialogCaptions / SetMyDialogButtons.
void SetMyDialogTextsListener(std::function<void()> listener);

// Caption of a box of this kind (stored text or its fall-back; unknown kinds
// are information boxes), and the kind whose icon it shows.
std::string ShowMyDialog_Caption(int Kind);
TMsgDlgType ShowMyDialog_IconKind(int Kind);
// Layout index 0..5 (OK, OK-Cancel, Abort-Retry-Ignore, Yes-No-Cancel, Yes-No,
// Retry-Cancel) or -1 when the set is none of them.
int ShowMyDialog_Layout(ButtonSet Buttons);
// The buttons of a layout, left to right.
std::vector<TMsgDlgBtn> ShowMyDialog_LayoutButtons(int layout);
// Stored text of a button kind, or its fall-back.
std::string ShowMyDialog_ButtonText(TMsgDlgBtn button);
// The result a button kind returns (1..7) or -1.
int ShowMyDialog_Result(TMsgDlgBtn button);

// A handler that answers boxes instead of a person: sees caption, text, kind
// and buttons and returns the result (1..7, or -1). While one is installed no
// box is shown. An empty function removes it.
using TShowMyDialogHandler =
    std::function<int(const std::string& Caption, const std::string& Text, int Kind, ButtonSet Buttons)>;
void SetShowMyDialogHandler(TShowMyDialogHandler handler);
const TShowMyDialogHandler& ShowMyDialogHandler();

}  // namespace sistem_my
