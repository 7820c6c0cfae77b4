#pragma once
// The tablet link's messages for the user.
namespace iw::tablet::msg {

inline constexpr const char* wrongPassword =
    "That password didn't work. Check it against the one shown on your tablet: 0 (zero) and O "
    "(capital o) look alike, and so do 1 (one), l (small L) and I (capital i).";
inline constexpr const char* refused =
    "The tablet was found but isn't accepting connections. Make sure Developer Mode is turned on. "
    "If it is, restart the tablet and try again.";
inline constexpr const char* notFound =
    "Couldn't find the tablet. Check that it's plugged in, unlocked and awake. If you just "
    "unplugged it and plugged it back in, or the tablet went to sleep, restart the tablet (hold "
    "the power button, then choose Restart) and try again. If it still fails, try a different "
    "USB-C cable.";
inline constexpr const char* notConnected = "Not connected to the tablet.";
// The link went away (the cable, or the tablet asleep): trying again works
// once it is back, so nothing asks to quit.
inline constexpr const char* lost = "The tablet isn't answering: check the cable and that it is awake.";
inline constexpr const char* tooSlow = "The tablet took too long to respond.";
inline constexpr const char* sessionRefused =
    "The tablet is connected but refused to run a command. Wait a moment and try again; if it "
    "keeps happening, restart the tablet.";

}  // namespace iw::tablet::msg
