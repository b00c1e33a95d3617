#include "platform/cloudkit/ContainerCore.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace wv::ck {

ContainerCore::ContainerCore(CloudConfiguration configuration, CallbackQueue callbackQueue,
                             const void* sender)
    : configuration_(std::move(configuration)),
      callbackQueue_(std::move(callbackQueue)),
      sender_(sender),
      keyValueBackoff_([] { return Clock::current().now(); }),
      pollBackoff_([] { return Clock::current().now(); }) {
    if (configured()) {
        file_ = std::make_unique<InstallationFile>(configuration_.supportFolder,
                                                   configuration_.account);
        installation_ = file_->identifier();
    }
    worker_ = std::make_unique<SerialQueue>("cloudkit-worker");
}

ContainerCore::~ContainerCore() { shutdown(); }

void ContainerCore::shutdown() {
    std::unique_ptr<SerialQueue> worker;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        worker = std::move(worker_);
    }
    wake_.notify_all();
    if (poller_.joinable()) poller_.join();
    // A held installation waits inside the backend; let it go so the worker can end.
    if (Backend* backend = opened_.load()) backend->interrupt();
    worker.reset();
}

void ContainerCore::perform(std::function<void(const ServerAccess&)> work) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !worker_) return;
    worker_->async([this, work = std::move(work)] {
        ServerAccess access;
        ensureStarted(access);
        work(access);
    });
}

void ContainerCore::deliver(std::function<void()> block) { callbackQueue_(std::move(block)); }

Error ContainerCore::unavailableError(const ServerAccess& access) {
    if (access.unavailable) return *access.unavailable;
    return Error(ErrorCode::NotAuthenticated, "no account");
}

void ContainerCore::ensureStarted(ServerAccess& access) {
    if (!started_) {
        started_ = true;
        if (configured()) backend_ = configuration_.makeBackend();
        if (backend_) {
            backend_->setClock([] { return Clock::current().now(); });
            // A store refused or out of reach now is looked at again by the calls and polls
            // that follow; the poll announces the account once it is there.
            backend_->open();
            // News of others' commits brings the next poll forward; the weak pointer keeps a
            // late call from the backend's thread off a container being torn down.
            std::weak_ptr<ContainerCore> weak = weak_from_this();
            backend_->setChangeHandler([weak] {
                if (auto self = weak.lock()) self->pollSoon();
            });
            std::lock_guard lock(mutex_);
            opened_ = backend_.get();
            if (stopping_) backend_->interrupt();
            if (!stopping_) poller_ = std::thread([this] { pollLoop(); });
        }
    }
    access.caller = {installation_, configuration_.account};
    if (backend_) {
        access.backend = backend_.get();
    } else {
        access.unavailable = Error(ErrorCode::NotAuthenticated, "no account");
    }
}

AccountStatus ContainerCore::lastAccountStatus() const {
    const int status = status_.load();
    return status < 0 ? AccountStatus::CouldNotDetermine : static_cast<AccountStatus>(status);
}

std::string ContainerCore::containerIdentity() const {
    Backend* backend = opened_.load();
    return backend ? backend->identity() : std::string();
}

void ContainerCore::accountStatusLearnt(AccountStatus status) {
    const int before = status_.exchange(static_cast<int>(status));
    if (before < 0 || before == static_cast<int>(status)) return;
    announceAccountChange();
}

void ContainerCore::accountStatusFailed() {
    int none = -1;
    status_.compare_exchange_strong(none, static_cast<int>(AccountStatus::CouldNotDetermine));
}

void ContainerCore::announceAccountChange() {
    std::weak_ptr<ContainerCore> weak = weak_from_this();
    const void* sender = sender_;
    deliver([weak, sender] {
        if (weak.lock()) {
            NotificationCenter::defaultCenter().post(kAccountChangedNotification, sender);
        }
    });
}

void ContainerCore::setRemoteNotificationHandler(RemoteNotificationHandler handler) {
    const bool on = static_cast<bool>(handler);
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        registered_ = on;
    }
    if (!on || !configured()) return;
    perform([this](const ServerAccess& access) {
        if (!access.backend || registrationSent_) return;
        if (auto error = access.backend->registerForPushes(access.caller)) {
            if (!error->logged)
                Log::print("cloud push registration failed: " + error->description());
            registrationLate_ = true;
        } else {
            registrationSent_ = true;
        }
    });
}

void ContainerCore::setKeyValueWatcher(
    std::function<void(const ServerAccess&)> watcher,
    std::function<int64_t(const std::string& container)> cursor) {
    std::lock_guard lock(mutex_);
    keyValueWatcher_ = std::move(watcher);
    keyValueCursor_ = std::move(cursor);
}

void ContainerCore::keyValueExchangeEnded(const std::optional<Error>& error) {
    keyValuesOwed_ = error.has_value();
    if (!error) {
        keyValueBackoff_.succeeded();
        return;
    }
    const double wait = keyValueBackoff_.failed(error);
    if (error->logged) return;
    Log::print("cloud key-value exchange failed: " + error->description() + "; trying again in " +
               std::to_string(std::lround(wait)) + " s");
}

void ContainerCore::pollSoon() {
    {
        std::lock_guard lock(mutex_);
        pollSoon_ = true;
    }
    wake_.notify_all();
}

void ContainerCore::pollLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::duration<double>(kPollInterval),
                       [this] { return stopping_ || pollSoon_; });
        pollSoon_ = false;
        if (stopping_ || pollQueued_ || !worker_) continue;
        pollQueued_ = true;
        worker_->async([this] {
            ServerAccess access;
            ensureStarted(access);
            pollOnce(access);
            std::lock_guard again(mutex_);
            pollQueued_ = false;
        });
    }
}

void ContainerCore::pollOnce(const ServerAccess& access) {
    if (!access.backend) return;
    // A poll that failed is made again, and its cause said again, only once its wait is over:
    // a store that keeps failing it would otherwise be asked, and the log filled, four times a
    // second.
    if (!pollBackoff_.due()) return;
    std::function<void(const ServerAccess&)> watcher;
    std::function<int64_t(const std::string& container)> cursor;
    bool registered;
    {
        std::lock_guard lock(mutex_);
        watcher = keyValueWatcher_;
        cursor = keyValueCursor_;
        registered = registered_;
    }
    // A registration that goes through only on a later try starts after the newest change,
    // and the program may have fetched before it: what others saved in between would never be
    // pushed. It is told as one push, so the program fetches again.
    bool catchUp = false;
    if (registered && !registrationSent_ && !access.backend->registerForPushes(access.caller)) {
        registrationSent_ = true;
        catchUp = registrationLate_;
    }
    const int64_t keyValueCursor =
        cursor ? cursor(access.backend->identity()) : std::numeric_limits<int64_t>::max();
    const PollResult result = access.backend->poll(access.caller, keyValueCursor);
    if (result.error) {
        const double wait = pollBackoff_.failed(result.error);
        Log::print("cloud poll failed: " + result.error->description() + "; trying again in " +
                   std::to_string(std::lround(wait)) + " s");
    } else {
        pollBackoff_.succeeded();
    }
    // A poll that did not get as far as the account is no news of it: taken for "could not
    // determine", a session the server ended would be announced as a change twice, once more
    // when the next poll reads the account again.
    if (status_.load() >= 0 && result.accountRead) accountStatusLearnt(result.account.status);
    // Another container in the place of the one the account was learnt on is news to the
    // account's holders as a sign-in would be: what they linked belongs to the one before.
    const std::string identity = access.backend->identity();
    if (!identitySeen_.empty() && identity != identitySeen_) {
        // The registration was made in the container before: this one has never heard of the
        // installation and would push it nothing. Made again at the next poll, late, so what
        // others save meanwhile is told too.
        registrationSent_ = false;
        registrationLate_ = true;
        announceAccountChange();
    }
    identitySeen_ = identity;
    if (result.push || catchUp) {
        std::weak_ptr<ContainerCore> weak = weak_from_this();
        plist::Dictionary userInfo;
        userInfo.set("container", plist::Value(configuration_.containerIdentifier));
        userInfo.set("reason", plist::Value("notifications"));
        deliver([weak, userInfo] {
            auto self = weak.lock();
            if (!self) return;
            RemoteNotificationHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->handler_;
            }
            if (handler) handler(userInfo);
        });
    }
    // Others' entries are read by the same exchange that sends what is owed: while a failed one
    // waits out its wait, they wait too.
    const bool keyValuesDue = !keyValuesOwed_ || keyValueBackoff_.due();
    if ((result.keyValuesChanged || keyValuesOwed_) && keyValuesDue && watcher) watcher(access);
}

}  // namespace wv::ck
