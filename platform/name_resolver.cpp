#include "platform/name_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

bool SystemNameResolver::AddressOf(const std::string& name, uint32_t& address) {
  if (name.empty() || name.size() > kMaxHostName || name.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  for (addrinfo* p = result; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      std::memcpy(&sin, p->ai_addr, sizeof sin);
      address = sin.sin_addr.s_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(result);
  return found;
}

bool SystemNameResolver::NameOf(uint32_t address, std::string& name) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = address;
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return false;
  }
  host[sizeof host - 1] = '\0';
  const size_t n = ::strnlen(host, sizeof host);
  if (n == 0 || n > kMaxHostName) return false;
  name.assign(host, n);
  return true;
}

bool SystemNameResolver::LocalHostName(std::string& name) {
  char host[kMaxHostName + 2] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  host[sizeof host - 1] = '\0';
  name.assign(host, ::strnlen(host, kMaxHostName + 1));
  if (name.size() > kMaxHostName) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

namespace {
SystemNameResolver g_system_resolver;
std::atomic<NameResolver*> g_resolver{&g_system_resolver};
}  // namespace

NameResolver& GetNameResolver() {
  return *g_resolver.load(std::memory_order_acquire);
}

void SetNameResolver(NameResolver* resolver) {
  g_resolver.store(resolver ? resolver : &g_system_resolver, std::memory_order_release);
  // What the previous resolver answered is not this one's answer.
  ForgetLookups();
}

namespace {

using Clock = std::chrono::steady_clock;

// One lookup on its helper thread; its fields are guarded by its table's mutex.
template <typename Answer>
struct Lookup {
  bool done = false;
  bool found = false;
  Answer answer{};
};

// The lookups of one direction (name to address, address to name) that run, and the answers
// kept: Key what is looked up, Answer what is found. keepUnknown: "not known" is kept as an
// answer too (a reverse lookup), else it is asked again each time.
template <typename Key, typename Answer>
struct LookupTable {
  struct Kept {
    bool found;
    Answer answer;
    Clock::time_point until;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::map<Key, std::shared_ptr<Lookup<Answer>>> running;
  std::map<Key, Kept> kept;
  bool keepUnknown = false;
};

using ForwardTable = LookupTable<std::string, uint32_t>;
using ReverseTable = LookupTable<uint32_t, std::string>;

// Never destroyed: a helper thread whose lookup outlives the wait may end after main has.
ForwardTable& Forward() {
  static ForwardTable* table = new ForwardTable;
  return *table;
}
ReverseTable& Reverse() {
  static ReverseTable* table = [] {
    auto* t = new ReverseTable;
    t->keepUnknown = true;
    return t;
  }();
  return *table;
}

// A running lookup is polled this often for the caller's stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// Kept answers beyond this many make the table drop the stale ones.
constexpr size_t kKeptLimit = 256;

bool Ask(const std::string& name, uint32_t& address) {
  return GetNameResolver().AddressOf(name, address);
}
bool Ask(uint32_t address, std::string& name) {
  return GetNameResolver().NameOf(address, name);
}

template <typename Key, typename Answer>
void RunLookup(LookupTable<Key, Answer>* table, Key key, std::shared_ptr<Lookup<Answer>> lookup) {
  Answer answer{};
  const bool found = Ask(key, answer);
  std::lock_guard<std::mutex> lock(table->mutex);
  lookup->done = true;
  lookup->found = found;
  lookup->answer = answer;
  auto it = table->running.find(key);
  if (it != table->running.end() && it->second == lookup) table->running.erase(it);
  if (found || table->keepUnknown) {
    const Clock::time_point now = Clock::now();
    if (table->kept.size() >= kKeptLimit) {
      for (auto k = table->kept.begin(); k != table->kept.end();) {
        k = k->second.until <= now ? table->kept.erase(k) : std::next(k);
      }
    }
    table->kept[key] = typename LookupTable<Key, Answer>::Kept{
        found, answer, now + std::chrono::seconds(kLookupKeepSeconds)};
  }
  table->cv.notify_all();
}

// The kept answer, else the running lookup joined (or one started), waited for at most waitMs.
template <typename Key, typename Answer>
LookupAnswer LookUp(LookupTable<Key, Answer>& table, const Key& key, Answer& answer, int waitMs,
                    const std::atomic<bool>* stop) {
  std::unique_lock<std::mutex> lock(table.mutex);
  const Clock::time_point start = Clock::now();
  if (auto k = table.kept.find(key); k != table.kept.end()) {
    if (k->second.until > start) {
      if (!k->second.found) return LookupAnswer::kUnknown;
      answer = k->second.answer;
      return LookupAnswer::kFound;
    }
    table.kept.erase(k);
  }
  std::shared_ptr<Lookup<Answer>> lookup;
  if (auto r = table.running.find(key); r != table.running.end()) {
    lookup = r->second;
  } else {
    lookup = std::make_shared<Lookup<Answer>>();
    try {
      std::thread(RunLookup<Key, Answer>, &table, key, lookup).detach();
    } catch (const std::system_error&) {
      return LookupAnswer::kNoAnswerYet;
    }
    table.running[key] = lookup;
  }
  const Clock::time_point deadline = start + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  while (!lookup->done) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || (stop != nullptr && stop->load())) return LookupAnswer::kNoAnswerYet;
    table.cv.wait_until(lock, std::min(deadline, now + kStopPoll));
  }
  if (!lookup->found) return LookupAnswer::kUnknown;
  answer = lookup->answer;
  return LookupAnswer::kFound;
}

}  // namespace

LookupAnswer AddressWithin(const std::string& name, uint32_t& address, int waitMs,
                           const std::atomic<bool>* stop) {
  if (name.empty() || name.size() > kMaxHostName || name.find('\0') != std::string::npos) {
    return LookupAnswer::kUnknown;
  }
  in_addr dotted{};
  if (::inet_aton(name.c_str(), &dotted) != 0) {
    address = dotted.s_addr;
    return LookupAnswer::kFound;
  }
  return LookUp(Forward(), name, address, waitMs, stop);
}

LookupAnswer NameWithin(uint32_t address, std::string& name, int waitMs, const std::atomic<bool>* stop) {
  // An address of 0 names no host.
  if (address == 0) return LookupAnswer::kUnknown;
  return LookUp(Reverse(), address, name, waitMs, stop);
}

void ForgetLookups() {
  {
    ForwardTable& forward = Forward();
    std::lock_guard<std::mutex> lock(forward.mutex);
    forward.kept.clear();
  }
  ReverseTable& reverse = Reverse();
  std::lock_guard<std::mutex> lock(reverse.mutex);
  reverse.kept.clear();
}

}  // namespace platform
