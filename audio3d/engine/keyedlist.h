// A doubly linked list of key and value pairs with one cursor: the engine's
// sources and rate groups live in such lists, and so do the emitter groups
// of the main object. Keys and values are pointer-sized (they hold addresses).
#pragma once

#include <cstdint>

namespace ambio {

class KeyedList {
public:
    using Key = std::uintptr_t;
    using Value = void*;

    KeyedList() = default;
    ~KeyedList() { Clear(); }
    KeyedList(const KeyedList&) = delete;
    KeyedList& operator=(const KeyedList&) = delete;

    void Init();  // empty, cursor before the first node
    // New node first; false when out of memory. Duplicate keys are allowed.
    bool PushFront(Value value, Key key);
    // The most recently pushed node with the key becomes the cursor.
    bool Find(Key key, Value* value);
    void Rewind();
    // Cursor to the following node; false at the end.
    bool Next(Value* value);
    // Deletes the cursor node; the cursor goes back to its predecessor, so
    // the next Next yields the node that followed. False before the first node.
    bool RemoveCurrent();
    bool IsEmpty() const { return first_ == nullptr; }
    // Removes every node; the values are not freed.
    void Clear();

private:
    struct Node {
        Node* next;
        Node* previous;
        Key key;
        Value value;
    };
    Node* first_ = nullptr;
    Node* cursor_ = nullptr;  // null: before the first node
};

}  // namespace ambio
