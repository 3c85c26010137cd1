// What an interrupt must undo, kept where another thread can reach it: the outputs not
// yet published, the scratch directories. Whatever makes, changes or removes one on disk
// holds the registry's lock meanwhile, so that the interrupt never meets one half made.
#pragma once

#include <mutex>
#include <set>
#include <stdexcept>

namespace morvex {

template <typename T>
class live_registry {
  public:
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(lock_); }

    // Under hold(): throws std::runtime_error "interrupted" once the registry is closed,
    // so that nothing new is made while the process ends.
    void refuse_when_closed() const
    {
        if (closed_)
            throw std::runtime_error("interrupted");
    }
    // Under hold(). remove says whether the object was still live: close() undid it otherwise.
    void add(T *object) { objects_.insert(object); }
    bool remove(T *object) { return objects_.erase(object) != 0; }

    // From any thread: closes the registry for good and undoes every live object.
    template <typename Undo>
    void close(Undo undo)
    {
        std::lock_guard<std::mutex> held(lock_);
        closed_ = true;
        for (T *object : objects_)
            undo(*object);
        objects_.clear();
    }

  private:
    std::mutex lock_;
    std::set<T *> objects_;
    bool closed_ = false;
};

}  // namespace morvex
