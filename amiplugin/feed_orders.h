// The trading object's way to the feed (feed_orders.cpp).
#ifndef ZX_AMIPLUGIN_FEED_ORDERS_H
#define ZX_AMIPLUGIN_FEED_ORDERS_H

class OrderDesk;

// The process's feed as the trading object's order desk; null when no feed
// exists or the caller is not on the feed's thread (a script of another
// thread then hears "not initialised", and the feed is never touched from
// there). The plug-in library sets it as the desk source.
OrderDesk* FeedOrderDesk();

#endif
