/*
 * Gates configuration writers against reloads from disk through four pieces of static state shared
 * by every connection. A writer calls RestApiCanContinue and becomes current, or becomes pending
 * when a reload is wanted or running. SignalledHUP marks a reload as wanted, and
 * SolicitReloadConfig starts it only once no writer is current. ConfigReloaded ends the reload and
 * tells the caller whether pending writers may now ask again.
 */
#include "http/storage_manager.h"

#include "foundation/log.h"

namespace vorn {

std::set<HTTPConnection*> StorageManager::current_, StorageManager::pending_;
bool StorageManager::read_pending_ = false;
bool StorageManager::read_in_progress_ = false;

bool StorageManager::RestApiCanContinue(HTTPConnection* conn) {
    // New writers are held back as soon as a reload is wanted, so that a stream of writers cannot
    // keep the reload waiting forever.
    if (read_pending_ || read_in_progress_) {
        pending_.insert(conn);
        return false;
    }
    // A pending writer that asks again after the reload moves from pending to current.
    pending_.erase(conn);
    current_.insert(conn);
    return true;
}

void StorageManager::RestApiRequestDone(HTTPConnection* conn) {
    if (read_in_progress_) Error(WARN, "Current writer completed during read. ");
    // Only a current writer can complete. Any other connection just produces the warning.
    if (current_.erase(conn) == 0) {
        Error(WARN, "Current writer attempted to complete when it was not a current writer. ");
        return;
    }
}

void StorageManager::RestApiRequestAbandoned(HTTPConnection* conn) {
    if (pending_.erase(conn) == 0) Error(WARN, "Request abandoned when not a pending writer. ");
}

bool StorageManager::IsCurrentWriter(HTTPConnection* conn) {
    return current_.count(conn) != 0;
}
bool StorageManager::IsPendingWriter(HTTPConnection* conn) {
    return pending_.count(conn) != 0;
}

void StorageManager::SignalledHUP() {
    read_pending_ = true;
}

bool StorageManager::ReadPending() {
    return read_pending_;
}

bool StorageManager::SolicitReloadConfig() {
    // A reload starts only once it is wanted and the last current writer has finished.
    if (!read_pending_ || !current_.empty()) return false;
    read_pending_ = false;
    read_in_progress_ = true;
    return true;
}

bool StorageManager::ConfigReloaded() {
    if (!read_in_progress_) {
        Error(WARN, "Reloaded config when read not in progress.");
        return false;
    }
    read_in_progress_ = false;
    // A signal that came during the reload asks for another one first.
    return !read_pending_;
}

std::string StorageManager::DumpState() {
    return "DiskConf; CurrWr:" + std::to_string(current_.size()) +
           ", PendWr:" + std::to_string(pending_.size()) +
           ", PendRead:" + (read_pending_ ? "Yes" : "No") +
           ", ReadInProg:" + (read_in_progress_ ? "Yes" : "No");
}

}  // namespace vorn
