// Keeps a window on the screen it opens on.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "sistem_my/qt/sistem_my_qt.h"

namespace sistem_my {
namespace {

// The frame a window manager adds before the window has shown with it.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

}  // namespace

void FitToScreen(QWidget* window) {
  if (window == nullptr) return;
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect client = window->geometry();
  const QRect frame = window->frameGeometry();
  const bool framed = window->isVisible() && frame != client;
  const int extra_w = framed ? frame.width() - client.width() : kFrameWidth;
  const int extra_h = framed ? frame.height() - client.height() : kFrameHeight;
  const int w = std::max(std::min(client.width(), area.width() - extra_w), window->minimumWidth());
  const int h = std::max(std::min(client.height(), area.height() - extra_h), window->minimumHeight());
  if (w != client.width() || h != client.height()) window->resize(w, h);
  // The frame's top left corner so that the title bar, and as much of the
  // window as fits, lies on the screen.
  const QPoint at = window->pos();
  const int x = std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - window->width() - extra_w));
  const int y = std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - window->height() - extra_h));
  if (x != at.x() || y != at.y()) window->move(x, y);
}

}  // namespace sistem_my
