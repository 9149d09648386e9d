// The toolkit's one Pango font map. Pango's default map is per thread and would go
// with its thread, and Pango's objects are not thread-safe: all text work holds the
// lock.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <mutex>

// DejaVu Sans has no full-width punctuation; the list lets Pango take it from the
// CJK font.
inline constexpr const char* UIFontFamilies = "DejaVu Sans, WenQuanYi Micro Hei";

std::mutex& UIFontsLock();
// A context for laying text out in points; when drawing, in the drawing's transform.
// Metrics do not depend on the scale drawn at, so that measuring and drawing agree.
// The caller holds the lock and unrefs the context.
PangoContext* UIFontsCreateContext(cairo_t* cr);
