/*
 * Checks a circular doubly linked list whose nodes are embedded in the items: inserting at either
 * end, unlinking, and the links back to the head.
 */
#include <gtest/gtest.h>
#include "dm_list.h"

namespace {
struct item {
    list_node link;
    int value;
};

// Starts behind the head and stops on returning to it, so the bare head is never read as an item.
std::vector<int> values(list_node *head)
{
    std::vector<int> out;
    for (list_node *n = head->next; n != head; n = n->next)
        out.push_back(list_entry(n, item, link)->value);
    return out;
}
}

TEST(DmList, HeadAndTailInsertKeepCircularOrder)
{
    list_node head;
    list_init(&head);
    EXPECT_TRUE(list_is_empty(&head));
    item a{{}, 1}, b{{}, 2}, c{{}, 3};
    list_add_tail(&a.link, &head);
    list_add_tail(&b.link, &head);
    list_add_head(&c.link, &head);
    EXPECT_EQ(values(&head), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(head.prev, &b.link);
    EXPECT_EQ(list_unlink(&a.link), &a.link);
    EXPECT_EQ(values(&head), (std::vector<int>{3, 2}));
    list_unlink(&c.link);
    list_unlink(&b.link);
    EXPECT_TRUE(list_is_empty(&head));
    EXPECT_EQ(head.prev, &head);
}
