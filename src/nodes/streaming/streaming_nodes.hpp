// The stream nodes (category "streaming"): a stream is an ordinary Array
// passed whole. StreamProducerNode cuts it into batches, StreamConsumerNode
// reduces it (collect, count, first, last, sum, flatten), and
// StreamTransformNode maps, filters, slices, reverses, deduplicates or
// sorts it. None waits; instances are immutable.
//
// Integer `sum` wraps on overflow (two's complement) rather than failing.
// `sort` is the node library's one stable sort (support/sort_orders.hpp):
// NaN keys compare equal both ways and keep their input order.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::nodes::streaming {

void register_streaming_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_stream_producer_factory();
std::unique_ptr<core::NodeFactory> make_stream_consumer_factory();
std::unique_ptr<core::NodeFactory> make_stream_transform_factory();

}  // namespace quorvel::nodes::streaming
