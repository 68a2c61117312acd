// The shared frameless widgets in one include: the window kit, the title bar, the message box,
// the shared font and the prompt seam.
#pragma once

#include "custom_message_box.h"
#include "custom_title_bar.h"
#include "frameless_window.h"
#include "global_font.h"
#include "prompts.h"
#include "title_bar.h"
