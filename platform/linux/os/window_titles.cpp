#include "platform/linux/os/window_titles.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace os_linux {
namespace {

// The property request counts in 32-bit units.
constexpr std::uint32_t kTitleUnits = kTitleBytes / 4;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;

// The reply to a property request; null when the server refused it (the window is gone).
PropertyReply ReplyTo(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  PropertyReply reply(xcb_get_property_reply(connection, cookie, &error));
  std::free(error);
  return reply;
}

xcb_get_property_cookie_t RequestText(xcb_connection_t* connection, ::Window window,
                                      ::Atom property) {
  return xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                          static_cast<xcb_atom_t>(property), XCB_GET_PROPERTY_TYPE_ANY, 0,
                          kTitleUnits);
}

// Bytes of UTF-8 a lead byte starts; 1 for anything that is not a lead byte.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) {
    return 4;
  }
  if (lead >= 0xE0 && lead < 0xF0) {
    return 3;
  }
  if (lead >= 0xC0 && lead < 0xE0) {
    return 2;
  }
  return 1;
}

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char character : latin1) {
    const auto code = static_cast<unsigned char>(character);
    if (code < 0x80) {
      utf8.push_back(character);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

std::string CompoundTextToUtf8(Display* display, ::Atom encoding, std::string_view bytes) {
  std::string copy(bytes);
  XTextProperty text{};
  text.value = reinterpret_cast<unsigned char*>(copy.data());
  text.encoding = encoding;
  text.format = 8;
  text.nitems = copy.size();
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || list == nullptr) {
    return std::string(UpToNul(bytes));
  }
  std::string converted = count > 0 ? list[0] : "";
  XFreeStringList(list);
  return converted;
}

// A property of 8-bit text as the reply holds it; truncated when the server has more of it.
struct TextProperty {
  ::Atom type = None;
  std::string_view bytes;
  bool truncated = false;
};

std::optional<TextProperty> TextOf(const xcb_get_property_reply_t& reply) {
  if (reply.type == XCB_ATOM_NONE || reply.format != 8) {
    return std::nullopt;
  }
  const auto* data = static_cast<const char*>(
      xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(&reply)));
  const auto length = static_cast<std::size_t>(
      xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(&reply)));
  return TextProperty{reply.type, std::string_view(data, length), reply.bytes_after > 0};
}

// Text that is UTF-8 already, up to a NUL. Where the server held more, the last character may
// have been cut short.
std::string Utf8Title(const TextProperty& text) {
  const std::string_view title = UpToNul(text.bytes);
  const bool cut_short = text.truncated && title.size() == text.bytes.size();
  return std::string(Utf8Prefix(title, kTitleBytes, cut_short));
}

// WM_NAME as old clients set it: Latin-1 (STRING), compound text, or UTF-8 already.
std::string LegacyTitle(XConnection& x, const TextProperty& text) {
  std::string utf8;
  if (text.type == XA_STRING) {
    utf8 = Latin1ToUtf8(UpToNul(text.bytes));
  } else if (text.type == x.atom("COMPOUND_TEXT")) {
    utf8 = CompoundTextToUtf8(x.display(), text.type, text.bytes);
  } else {
    return Utf8Title(text);
  }
  // Converted text may have grown past the bound; it is whole up to there.
  return std::string(Utf8Prefix(utf8, kTitleBytes, false));
}

TitleReading TitleFromReplies(XConnection& x, const PropertyReply& net_wm_name,
                              const PropertyReply& wm_name) {
  if (!net_wm_name) {
    return TitleReading{};
  }
  if (const auto text = TextOf(*net_wm_name); text && text->type == x.atom("UTF8_STRING")) {
    return TitleReading{true, Utf8Title(*text)};
  }
  if (!wm_name) {
    return TitleReading{};
  }
  const auto text = TextOf(*wm_name);
  return TitleReading{true, text ? LegacyTitle(x, *text) : std::string()};
}

}  // namespace

std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes, bool truncated) {
  std::size_t end = std::min(text.size(), max_bytes);
  if (end < text.size()) {
    // The byte behind the cut is known: back up to the start of its character.
    for (int step = 0; step < 3 && end > 0 && IsContinuation(text[end]); ++step) {
      --end;
    }
    return text.substr(0, end);
  }
  if (truncated && end > 0) {
    // Nothing is known behind the end: leave out a last character that does not fit whole.
    std::size_t lead = end - 1;
    for (int step = 0; step < 3 && lead > 0 && IsContinuation(text[lead]); ++step) {
      --lead;
    }
    if (lead + SequenceLength(static_cast<unsigned char>(text[lead])) > end) {
      end = lead;
    }
  }
  return text.substr(0, end);
}

void TitleRequests::Send(XConnection& x, const std::vector<::Window>& windows, std::size_t from,
                         std::size_t to) {
  Discard();
  Append(x, windows, from, to);
}

void TitleRequests::Append(XConnection& x, const std::vector<::Window>& windows, std::size_t from,
                           std::size_t to) {
  connection_ = XGetXCBConnection(x.display());
  const ::Atom net_wm_name = x.atom("_NET_WM_NAME");
  const auto now = std::chrono::steady_clock::now();
  // Both names of every window: a second round for the windows without _NET_WM_NAME would
  // wait for the server once more.
  for (std::size_t index = from; index < std::min(to, windows.size()); ++index) {
    if (slot_.emplace(windows[index], pending_.size()).second) {
      pending_.push_back(Pending{RequestText(connection_, windows[index], net_wm_name),
                                 RequestText(connection_, windows[index], XA_WM_NAME), now});
    }
  }
  xcb_flush(connection_);
}

void TitleRequests::Discard() {
  for (const Pending& pending : pending_) {
    if (!pending.taken) {
      xcb_discard_reply(connection_, pending.net_wm_name.sequence);
      xcb_discard_reply(connection_, pending.wm_name.sequence);
    }
  }
  pending_.clear();
  slot_.clear();
}

std::optional<std::chrono::steady_clock::time_point> TitleRequests::SentFor(::Window window) const {
  const auto slot = slot_.find(window);
  if (slot == slot_.end()) {
    return std::nullopt;
  }
  return pending_[slot->second].sent;
}

bool TitleRequests::Holds(::Window window) const {
  const auto slot = slot_.find(window);
  return slot != slot_.end() && !pending_[slot->second].taken;
}

std::optional<TitleReading> TitleRequests::Take(XConnection& x, ::Window window) {
  const auto slot = slot_.find(window);
  if (slot == slot_.end() || pending_[slot->second].taken) {
    return std::nullopt;
  }
  Pending& pending = pending_[slot->second];
  pending.taken = true;
  const PropertyReply net_wm_name = ReplyTo(connection_, pending.net_wm_name);
  const PropertyReply wm_name = ReplyTo(connection_, pending.wm_name);
  return TitleFromReplies(x, net_wm_name, wm_name);
}

TitleReading ReadTitleNow(XConnection& x, ::Window window) {
  TitleRequests one;
  one.Send(x, {window}, 0, 1);
  return one.Take(x, window).value_or(TitleReading{});
}

}  // namespace os_linux
