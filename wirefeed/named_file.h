// Opening the file a run sends or receives, with the message of a refusal.
#pragma once

#include "platform/runtime.h"

// Opens `name` to send ("rb") or, `create`, to receive into ("wb"); null
// after saying why on standard error: "On file SHOWN " and perror's
// MSG_OPEN_FAILED or MSG_CREATE_FAILED. A null `name` is one too long.
FILE* open_named_file(const char* name, const char* shown, bool create);
