#include "platform/dispatch/MainQueue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dispatch/Clock.h"

namespace wv {

namespace {
// Due times are sums of decimal fractions of a second; a nanosecond of slack keeps 0.1 + 0.1
// from arriving "after" 0.2.
constexpr double kSlack = 1e-9;
}  // namespace

MainQueue& MainQueue::shared() {
    static MainQueue* queue = new MainQueue;  // never destroyed: blocks may outlive main()
    return *queue;
}

MainQueue::Ticket MainQueue::async(Block block) {
    return asyncAt(Clock::current().now(), std::move(block));
}

MainQueue::Ticket MainQueue::asyncAfter(double seconds, Block block) {
    return asyncAt(Clock::current().now() + (seconds > 0 ? seconds : 0), std::move(block));
}

MainQueue::Ticket MainQueue::asyncAt(double time, Block block) {
    std::function<void()> wakeUp;
    Ticket ticket{time, 0};
    {
        std::lock_guard lock(mutex_);
        ticket.sequence = sequence_++;
        blocks_.emplace(Key{time, ticket.sequence}, std::move(block));
        wakeUp = wakeUp_;
    }
    if (wakeUp) wakeUp();
    return ticket;
}

MainQueue::Ticket MainQueue::asyncNextTurn(Block block) {
    std::function<void()> wakeUp;
    Ticket ticket{Clock::current().now(), 0};
    {
        std::lock_guard lock(mutex_);
        ticket.sequence = sequence_++;
        nextTurn_.emplace(Key{ticket.time, ticket.sequence}, std::move(block));
        wakeUp = wakeUp_;
    }
    if (wakeUp) wakeUp();
    return ticket;
}

bool MainQueue::isPending(const Ticket& ticket) const {
    std::lock_guard lock(mutex_);
    const Key key{ticket.time, ticket.sequence};
    return blocks_.count(key) > 0 || nextTurn_.count(key) > 0;
}

bool MainQueue::cancel(const Ticket& ticket) {
    Block dropped;  // destroyed outside the lock: it may own what adds blocks
    std::lock_guard lock(mutex_);
    const Key key{ticket.time, ticket.sequence};
    for (auto* blocks : {&blocks_, &nextTurn_}) {
        auto it = blocks->find(key);
        if (it == blocks->end()) continue;
        dropped.swap(it->second);
        blocks->erase(it);
        return true;
    }
    return false;
}

size_t MainQueue::runDue() {
    size_t ran = 0;
    {
        std::lock_guard lock(mutex_);
        blocks_.merge(nextTurn_);
    }
    for (;;) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty() || blocks_.begin()->first.first > Clock::current().now() + kSlack)
                break;
            block = std::move(blocks_.begin()->second);
            blocks_.erase(blocks_.begin());
        }
        if (block) block();
        ++ran;
    }
    return ran;
}

std::optional<double> MainQueue::nextDueTime() const {
    std::lock_guard lock(mutex_);
    std::optional<double> next;
    if (!blocks_.empty()) next = blocks_.begin()->first.first;
    if (!nextTurn_.empty() && (!next || nextTurn_.begin()->first.first < *next))
        next = nextTurn_.begin()->first.first;
    return next;
}

bool MainQueue::empty() const {
    std::lock_guard lock(mutex_);
    return blocks_.empty() && nextTurn_.empty();
}

void MainQueue::clear() {
    std::map<Key, Block> dropped, droppedNext;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(blocks_);
        droppedNext.swap(nextTurn_);
    }
}

void MainQueue::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

// Asked on every block added (an animation frame asks for the next): a thread keeps its id, and
// two system calls each time were most of what such a frame asked of the kernel.
bool isMainThread() {
    // Both ids are read together, once per thread: a process id cached apart from the thread's
    // would name the parent in a child made by fork.
    thread_local const bool main = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    return main;
}

}  // namespace wv
