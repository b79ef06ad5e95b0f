// The refusal of a configuration step, kept for main to print.
#include "wirefeed/config.h"

Refusal config_refusal;

[[gnu::noinline]] void note_refusal(const char* format, const char* value, const char* reason) {
    config_refusal = Refusal{format, value, reason, nullptr, nullptr};
}

[[gnu::noinline]] bool add_hint(const char* hint, const char* value) {
    config_refusal.hint = hint;
    config_refusal.hint_value = value;
    return false;
}
