// SPDX-License-Identifier: MIT
// Worker threads for a document read in pieces: the reading thread hands the pieces out in order and takes
// them back in the same order, so the CSV parts follow the rows.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace core::sheet::detail {

// The workers that parse pieces (anything with a `done` flag).
template <class Piece>
class PieceWorkers {
public:
    PieceWorkers(unsigned count, std::function<void(Piece&)> parse) : m_parse(std::move(parse))
    {
        // As many as the system will start; with none, add() parses the piece on the caller's thread.
        try {
            for (unsigned i = 0; i < count; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }
    ~PieceWorkers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    PieceWorkers(const PieceWorkers&) = delete;
    PieceWorkers& operator=(const PieceWorkers&) = delete;

    void add(Piece& piece)
    {
        if (m_threads.empty()) {
            m_parse(piece);
            piece.done = true;
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(&piece);
        }
        m_wake.notify_one();
    }
    bool finished(const Piece& piece)
    {
        std::lock_guard lock(m_mutex);
        return piece.done;
    }
    void wait(Piece& piece)
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [&] { return piece.done; });
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Piece* piece = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            m_parse(*piece);
            lock.lock();
            piece->done = true;
            m_finished.notify_all();
        }
    }

    std::function<void(Piece&)> m_parse;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Piece*> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace core::sheet::detail
