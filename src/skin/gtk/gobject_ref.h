// One owned reference of a GObject (or of a floating widget, sunk on adoption), released at scope end.
#pragma once

#include <glib-object.h>

#include <utility>

template <typename T>
class GObjectRef {
  public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a new object, or one returned as "transfer full"). A floating
    // reference (a fresh widget) is sunk, so the holder owns a real one.
    static GObjectRef Adopt(T* object) {
        GObjectRef ref;
        ref.object_ = object;
        if (object != nullptr && g_object_is_floating(object)) {
            g_object_ref_sink(object);
        }
        return ref;
    }
    // Adds a reference of its own to an object someone else owns.
    static GObjectRef Share(T* object) {
        GObjectRef ref;
        ref.object_ = object;
        if (object != nullptr) {
            g_object_ref_sink(object);
        }
        return ref;
    }
    ~GObjectRef() { Reset(); }
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            Reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void Reset() {
        if (object_ != nullptr) {
            g_object_unref(std::exchange(object_, nullptr));
        }
    }

  private:
    T* object_ = nullptr;
};
