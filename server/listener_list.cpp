/*
 * Keeps counted sinks in a circular list whose head is a sentinel, and lets entries be removed
 * while the list is being walked. Removal looks at the walks counter: at zero the entry is
 * unlinked and freed at once, otherwise it is marked and the destructor of the last walk frees it.
 * Searching, counting and clearing therefore skip marked entries. Nothing here locks, and
 * ListenerListInit must come before any other call.
 */
#include "listener_list.h"

#include <new>

void ListenerListInit(ListenerList* list)
{
    list_init(&list->head);
    list->walks = 0;
}

static ListenerEntry* EntryOf(list_node* node)
{
    return list_entry(node, ListenerEntry, link);
}

HRESULT ListenerListAppend(ListenerList* list, IUnknown* sink, ListenerEntry** out)
{
    ListenerEntry* entry = new (std::nothrow) ListenerEntry;
    if (!entry)
        return E_OUTOFMEMORY;
    sink->AddRef();
    entry->sink = sink;
    entry->removed = false;
    list_add_tail(&entry->link, &list->head);
    if (out)
        *out = entry;
    return S_OK;
}

ListenerEntry* ListenerListFind(ListenerList* list, IUnknown* sink)
{
    for (list_node* node = list->head.next; node != &list->head; node = node->next) {
        ListenerEntry* entry = EntryOf(node);
        if (!entry->removed && entry->sink == sink)
            return entry;
    }
    return nullptr;
}

void ListenerListRemove(ListenerList* list, ListenerEntry* entry)
{
    if (entry->removed)
        return;
    // Copied out because the entry may be deleted before the release at the end.
    IUnknown* sink = entry->sink;
    entry->sink = nullptr;
    if (list->walks > 0) {
        entry->removed = true;
    } else {
        list_unlink(&entry->link);
        delete entry;
    }
    // Last: the release may let COM run calls that change the list.
    sink->Release();
}

void ListenerListClear(ListenerList* list)
{
    // Releasing a sink may change the list, so take one entry at a time
    // from its state at that moment.
    for (;;) {
        // During a walk removed entries stay linked, so taking the head's successor each time
        // would never finish.
        ListenerEntry* first = nullptr;
        for (list_node* node = list->head.next; node != &list->head; node = node->next) {
            if (!EntryOf(node)->removed) {
                first = EntryOf(node);
                break;
            }
        }
        if (!first)
            return;
        ListenerListRemove(list, first);
    }
}

bool ListenerListIsEmpty(const ListenerList* list)
{
    return ListenerListCount(list) == 0;
}

int ListenerListCount(const ListenerList* list)
{
    int count = 0;
    for (const list_node* node = list->head.next; node != &list->head; node = node->next)
        if (!list_entry(node, const ListenerEntry, link)->removed)
            ++count;
    return count;
}

// On an empty list head.prev is the head itself, so Next returns null at once.
ListenerWalk::ListenerWalk(ListenerList* list) : list_(list), node_(&list->head), last_(list->head.prev)
{
    ++list_->walks;
}

ListenerWalk::~ListenerWalk()
{
    if (--list_->walks > 0)
        return;
    // Sinks of marked entries were released when they were marked; what is
    // left is unlinking and freeing, which calls nothing outside.
    list_node* node = list_->head.next;
    while (node != &list_->head) {
        // Read before the node may be deleted.
        list_node* next = node->next;
        ListenerEntry* entry = EntryOf(node);
        if (entry->removed) {
            list_unlink(node);
            delete entry;
        }
        node = next;
    }
}

ListenerEntry* ListenerWalk::Next()
{
    // With A, B, C present at the start, last_ is C, and a D appended meanwhile is not reached. C
    // stays linked even if removed, so the loop still ends there.
    while (node_ != last_) {
        node_ = node_->next;
        ListenerEntry* entry = EntryOf(node_);
        if (!entry->removed)
            return entry;
    }
    return nullptr;
}
