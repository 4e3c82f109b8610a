// Lists of client sinks that stay valid while they are walked.
//
// Every call the server program makes on a client's sink is a cross-process
// call during which COM dispatches incoming calls on this thread; the called
// client may thereby add or remove entries of the very list being walked,
// and even releasing a sink can make such a call. So an entry is never
// unlinked or freed while a walk is on its list: removing it then only
// marks it (and releases its sink); the marked entries are unlinked and
// freed when the outermost walk ends. A walk visits the entries present when
// it started, first to last, skipping marked ones; entries added during the
// walk are not visited by it.
#ifndef ZX_SERVER_LISTENER_LIST_H
#define ZX_SERVER_LISTENER_LIST_H

#include <objbase.h>

#include "dm_list.h"

// One sink held in a list, with one counted reference.
struct ListenerEntry {
    list_node link;
    IUnknown* sink;  // null once the entry is removed
    bool removed;    // removed during a walk, waiting to be freed
};

struct ListenerList {
    list_node head;
    int walks;  // walks in progress over this list
};

void ListenerListInit(ListenerList* list);

// Appends an entry holding sink (its reference counted). E_OUTOFMEMORY when
// no entry can be made (the sink is then not referenced).
HRESULT ListenerListAppend(ListenerList* list, IUnknown* sink, ListenerEntry** entry = nullptr);

// The first entry, not removed, whose sink is that pointer (identity), or null.
ListenerEntry* ListenerListFind(ListenerList* list, IUnknown* sink);

// Takes the entry out and releases its sink; an entry removed already is
// left alone. During a walk the entry is only marked.
void ListenerListRemove(ListenerList* list, ListenerEntry* entry);

// Removes every entry.
void ListenerListClear(ListenerList* list);

// True when the list holds no entry that is not removed.
bool ListenerListIsEmpty(const ListenerList* list);

// Entries not removed.
int ListenerListCount(const ListenerList* list);

// A walk over a list (see the top of this file). Usage:
//     ListenerWalk walk(&list);
//     while (ListenerEntry* entry = walk.Next()) { ... call the sink ... }
// Making a walk without calling Next also keeps the list's entries in place,
// for a single call on one entry.
class ListenerWalk {
public:
    explicit ListenerWalk(ListenerList* list);
    ~ListenerWalk();
    ListenerWalk(const ListenerWalk&) = delete;
    ListenerWalk& operator=(const ListenerWalk&) = delete;

    // The next entry that is not removed, or null at the end.
    ListenerEntry* Next();

private:
    ListenerList* list_;
    list_node* node_;  // the last node visited (the head before the first)
    list_node* last_;  // the last node present when the walk began
};

#endif
