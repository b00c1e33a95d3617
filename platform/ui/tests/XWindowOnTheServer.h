#pragma once

#include <stdlib.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wv::test {

// What the X server holds for the native window of a top-level widget, as a window manager
// reads it, for a test program that runs on an X server (QT_QPA_PLATFORM=xcb). Asked on Qt's own
// connection, so the answers come after everything Qt has sent for the window.
class XWindowOnTheServer {
  public:
    explicit XWindowOnTheServer(const QWidget& widget) : window_(xcb_window_t(widget.winId())) {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection_ = x11 ? x11->connection() : nullptr;
    }

    // The window it says it belongs to (WM_TRANSIENT_FOR); 0 when it names none.
    xcb_window_t transientFor() const {
        xcb_window_t owner = 0;
        if (auto value = property(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1); value && !value->empty())
            owner = (*value)[0];
        return owner;
    }

    // The smallest and the largest size it gives the window manager (its WM_NORMAL_HINTS), in
    // pixels, as "WxH-WxH"; a size it does not give is "none".
    std::string sizeLimits() const {
        const auto hints = property(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 18);
        // flags, x, y, width, height, then the smallest and the largest width and height.
        if (!hints || hints->size() < 9) return "no hints";
        const auto size = [&](uint32_t flag, size_t at) {
            return (*hints)[0] & flag
                       ? std::to_string((*hints)[at]) + "x" + std::to_string((*hints)[at + 1])
                       : std::string("none");
        };
        return size(1u << 4, 5) + "-" + size(1u << 5, 7);
    }

    // Its size on the server, in pixels; an invalid size when there is no such window.
    QSize size() const {
        if (!connection_) return {};
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
        if (!reply) return {};
        const QSize size(reply->width, reply->height);
        free(reply);
        return size;
    }

  private:
    std::optional<std::vector<uint32_t>> property(xcb_atom_t name, xcb_atom_t type,
                                                        uint32_t words) const {
        if (!connection_) return std::nullopt;
        const auto cookie = xcb_get_property(connection_, 0, window_, name, type, 0, words);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        if (!reply) return std::nullopt;
        std::optional<std::vector<uint32_t>> value;
        if (reply->format == 32) {
            const auto* words32 = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            value.emplace(words32, words32 + xcb_get_property_value_length(reply) / 4);
        } else if (reply->type == XCB_NONE) {
            value.emplace();
        }
        free(reply);
        return value;
    }

    xcb_window_t window_;
    xcb_connection_t* connection_ = nullptr;
};

}  // namespace wv::test
