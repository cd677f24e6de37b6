// SPDX-License-Identifier: GPL-3.0-or-later
// A seam in front of something modal (a message box, a dialog): while a handler is set, the
// handler answers in place of it, so that tests never block. Each seam is a class deriving
// from Seam; qm::MessageBox::setHandler(...), qm::FolderDialog::setHandler(...) and so on, and
// setHandler(nullptr) to show the real thing again. Handlers are set and used on the window's
// thread.
#pragma once

#include <functional>
#include <utility>

namespace qm {

template <typename Derived, typename Request, typename Answer> class Seam
{
public:
    using Handler = std::function<Answer(const Request&)>;
    static void setHandler(Handler handler) { slot() = std::move(handler); }

protected:
    // The handler set, if any.
    static const Handler& handler() { return slot(); }

private:
    static Handler& slot()
    {
        static Handler h;
        return h;
    }
};

} // namespace qm
