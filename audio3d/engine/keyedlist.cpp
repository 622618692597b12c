// Keyed list with a cursor.
#include "keyedlist.h"

#include <new>

namespace ambio {

// Keeps pairs newest first and lets searching and walking share one cursor: Find parks it on a
// match, Next moves it on, and RemoveCurrent deletes the node under it, so a walk can delete as it
// goes.
void KeyedList::Init()
{
    Clear();
}

bool KeyedList::PushFront(Value value, Key key)
{
    Node* node = new (std::nothrow) Node{first_, nullptr, key, value};
    if (!node)
        return false;
    if (first_)
        first_->previous = node;
    first_ = node;
    return true;
}

bool KeyedList::Find(Key key, Value* value)
{
    for (Node* n = first_; n; n = n->next)
        if (n->key == key) {
            cursor_ = n;
            *value = n->value;
            return true;
        }
    // A miss leaves both the cursor and *value as they were.
    return false;
}

void KeyedList::Rewind() { cursor_ = nullptr; }

bool KeyedList::Next(Value* value)
{
    Node* next = cursor_ ? cursor_->next : first_;
    if (!next)
        return false;
    cursor_ = next;
    *value = next->value;
    return true;
}

bool KeyedList::RemoveCurrent()
{
    Node* node = cursor_;
    if (!node)
        return false;
    if (node->previous)
        node->previous->next = node->next;
    else
        first_ = node->next;
    if (node->next)
        node->next->previous = node->previous;
    // Null when the first node was deleted, which makes Next start at the new first_.
    cursor_ = node->previous;
    delete node;
    return true;
}

void KeyedList::Clear()
{
    while (first_) {
        Node* next = first_->next;
        delete first_;
        first_ = next;
    }
    cursor_ = nullptr;
}

}  // namespace ambio
