#include "services/llm/providers/stream_task.h"

#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "base/format.h"

namespace velmarine::llm {
namespace {

std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void Finish(const std::string& adapter, const ChunkQueuePtr& queue, const std::exception_ptr& failure) {
  if (failure) queue->TryOffer(StreamChunk::Failed(Errorf("%s stream panic: %v", adapter, Describe(failure))));
  queue->Close();
}

}  // namespace

StreamSink::StreamSink(ContextPtr ctx, ChunkQueuePtr queue) : ctx_(std::move(ctx)), queue_(std::move(queue)) {}

bool StreamSink::SendText(std::string text) {
  if (stopped_) return false;
  if (text.empty()) return true;
  pending_.push_back(StreamChunk::Text(std::move(text)));
  return pending_.size() < kStreamQueueCapacity || Flush();
}

bool StreamSink::Flush() {
  if (stopped_) return false;
  if (pending_.empty()) return true;
  if (!queue_->SendAll(ctx_, pending_)) stopped_ = true;
  return !stopped_;
}

bool StreamSink::SendDone() {
  return Flush() && queue_->Send(ctx_, StreamChunk::Done());
}

bool StreamSink::SendError(Error error) {
  return Flush() && queue_->Send(ctx_, StreamChunk::Failed(std::move(error)));
}

void StreamSink::OfferError(Error error) {
  // Text gathered before the failure is still delivered first; once the context has
  // ended nothing more is, as a consumer that gave up reads no verdict either.
  if (Flush()) queue_->TryOffer(StreamChunk::Failed(std::move(error)));
}

Result<size_t> FlushingBody::Read(char* buffer, size_t size) {
  if (!sink_->Flush()) {
    if (auto err = sink_->context()->Err()) return Fail(*err);
    return Fail("stream stopped");
  }
  return body_->Read(buffer, size);
}

ChunkQueuePtr StartStreamTask(std::string adapter, ContextPtr ctx, std::function<void(StreamSink&)> body) {
  if (!ctx) ctx = Context::Background();
  auto queue = std::make_shared<ChunkQueue>(kStreamQueueCapacity);
  auto run = [adapter = std::move(adapter), ctx, queue, body = std::move(body)]() mutable {
    std::exception_ptr failure;
    StreamSink sink(ctx, queue);
    try {
      body(sink);
    } catch (...) {
      failure = std::current_exception();
    }
    // Text gathered when the body left without a verdict is still delivered.
    try {
      sink.Flush();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // Drop what the body captured (clients, requests) before the consumer sees the end.
    try {
      body = nullptr;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    Finish(adapter, queue, failure);
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    Finish(adapter, queue, std::current_exception());
  }
  return queue;
}

}  // namespace velmarine::llm
