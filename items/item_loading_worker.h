// The item loading worker: turns a list of item ids into rows of the item list,
// from the cache when an item is fresh there, else from the item-data service.
#pragma once

#include <thread>

#include "core/frontend.h"
#include "util/ptr_list.h"

namespace zuzi {

// Pause after each fetched, skipped or duplicate item, by batch size.
int item_load_pause_ms(int itemCount);

// The error dialog's texts (UTF-8).
extern const char kItemLoadFailedText[];
// "%s\n\n\n如需跳过，请点击 [否] 按钮。\n\n如需取消，请点击 [取消] 按钮。" with the service's text.
std::string item_load_wait_text(const std::string& serviceTextUtf8);

// The worker's whole run on the calling thread. ids holds heap strings of decimal
// digits; reportTo is the dialog that receives the closing notification (1025 when
// the run reached its end, 1026 when it was stopped) and owns the error dialogs.
// The item address dialog hands the list over (freed here with its strings); the
// category dialog keeps its list. Sets loadState to 1 unless a stop was already asked
// for, and back to 0 at the end; a loadState of 2 stops it after the current item.
void item_loading_worker(PtrList* ids, Owner reportTo);

// Starts item_loading_worker on a new thread. False when the thread cannot be
// started (the list is then still the caller's). The caller joins or detaches *thread.
bool start_item_loading_worker(PtrList* ids, Owner reportTo, std::thread* thread);

}  // namespace zuzi
