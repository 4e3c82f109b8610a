// How a sink of the feed reaches the feed that made it. The server program
// keeps a sink as long as it likes (a request in flight, a listener it has
// not dropped yet), so a sink may be called after the feed is gone: it
// holds a shared link that the feed cuts when it is destroyed, never a bare
// pointer that would dangle. Host thread only.
#ifndef ZX_AMIPLUGIN_FEED_LINK_H
#define ZX_AMIPLUGIN_FEED_LINK_H

#include <memory>
#include <utility>

class CAmiDataFeed;

struct FeedLink {
  CAmiDataFeed* feed = nullptr;  // null once the feed is destroyed
};
using FeedLinkPtr = std::shared_ptr<FeedLink>;

// The owner part of every sink.
class FeedOwned {
 public:
  // The feed that made the sink, or null once that feed is destroyed (or
  // before the feed has set itself as the owner). Sink methods check it on
  // every call and do nothing without a feed.
  CAmiDataFeed* Owner() const { return link ? link->feed : nullptr; }
  void SetOwner(FeedLinkPtr owner) { link = std::move(owner); }

 private:
  FeedLinkPtr link;
};

#endif
