/* Intrusive circular doubly-linked lists.
 *
 * A node is two pointers, next then prev, placed at the start of the record
 * it links (unless a record says otherwise). A list head is a node of its
 * own; an empty head points to itself in both fields. Used by the data
 * manager and by the server program's data source object. */
#ifndef ZX_DM_LIST_H
#define ZX_DM_LIST_H

#include <stddef.h>

typedef struct list_node {
    struct list_node *next;
    struct list_node *prev;
} list_node;

static inline void list_init(list_node *node)
{
    node->next = node;
    node->prev = node;
}

/* Joins the node's neighbours and returns the node; its own links are left
 * as they were. */
static inline list_node *list_unlink(list_node *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    return node;
}

static inline int list_is_empty(const list_node *head)
{
    return head->next == head;
}

/* Inserts the node right after the head. */
static inline void list_add_head(list_node *node, list_node *head)
{
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
}

/* Inserts the node right before the head (at the end of the list). */
static inline void list_add_tail(list_node *node, list_node *head)
{
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

/* The record that holds the node as its member `field`. */
#define list_entry(node, type, field) \
    ((type *)((char *)(node) - offsetof(type, field)))

#endif
