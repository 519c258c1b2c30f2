/*
 * Turns the callback interface of BoundedFetch into a coroutine. get() builds the request and
 * suspends in Fetch, whose callback keeps the result and resumes it; the outcome is then
 * translated into a Result.
 */
#include "cache/Downloads.h"

#include "core/utilities/BoundedFetch.h"

#include <coroutine>
#include <memory>

namespace Downloads {

namespace {

// Awaits one fetch of the engine. The request belongs to the awaiting
// coroutine: when its frame goes away first, the request is aborted.
class Fetch {
public:
    explicit Fetch(BoundedFetch::Request request)
        : m_request(std::move(request))
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_context = std::make_unique<QObject>();
        BoundedFetch::send(m_request, m_context.get(), [this, waiting](const BoundedFetch::Result& result) {
            // The result must be in place before resume(), because await_resume() moves it out
            // during that call. The awaiter can be gone when resume() returns, so nothing may
            // touch a member after it.
            m_result = result;
            waiting.resume();
        });
    }
    BoundedFetch::Result await_resume() { return std::move(m_result); }

private:
    BoundedFetch::Request m_request;
    BoundedFetch::Result m_result;
    std::unique_ptr<QObject> m_context;
};

} // namespace

bool isFetchable(const QUrl& url)
{
    return BoundedFetch::isFetchable(url);
}

QCoro::Task<Result> get(QUrl url, Limits limits, QIODevice* sink)
{
    BoundedFetch::Request request;
    request.url = url;
    request.sink = sink;
    request.limits.maxBytes = limits.maxBytes;
    request.limits.timeoutMs = 0;
    request.limits.inactivityTimeoutMs = limits.timeoutMs;
    const BoundedFetch::Result fetched = co_await Fetch(std::move(request));
    Result result;
    result.httpStatus = fetched.status;
    result.data = fetched.body;
    // A plain 404 leaves the error empty, and succeeded() is false through the status alone.
    if (fetched.failure != BoundedFetch::Failure::None)
        result.error = fetched.errorString;
    co_return result;
}

} // namespace Downloads
