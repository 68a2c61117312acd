// The one record of "a flash has the tester": the updates dialog lends the tester to one user at
// a time (the hand-over before the chooser, the chooser's single and full updates, the advanced
// tool's flash), and every way in to a flash asks it first. A loan is a number; giving back an
// old one does nothing, so a late step of an ended use cannot free the tester of a newer one.
// GUI thread only.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace kvt {

class TesterReservation
{
public:
    TesterReservation() = default;
    /// The probes handed out read "free" from here on.
    ~TesterReservation();
    TesterReservation(const TesterReservation&) = delete;
    TesterReservation& operator=(const TesterReservation&) = delete;

    /// Who holds the tester.
    enum class User {
        handover, ///< the confirmed start's hand-over, until the chooser opens
        update, ///< the chooser's single update, from its start to its end
        full_update, ///< the chooser's full update, from its start to its end, the wait included
        advanced_tool, ///< the advanced tool's flash, from its start to its end
    };

    /// Lends the tester to `user`; 0 while it is lent already (nothing changes then).
    quint64 take(User user);
    /// The tester is free again when `loan` is the current one; any other loan does nothing.
    void give_back(quint64 loan);
    /// The current loan passes to `user` (a single update that grows into its full update).
    void change_user(quint64 loan, User user);

    bool lent() const { return *loan_ != 0; }

    bool holds(quint64 loan) const { return loan != 0 && loan == *loan_; }

    /// Whether the tester is lent, asked later by something that may outlive this object (a
    /// device handle that stays with the main window): false once the reservation is gone.
    std::function<bool()> lent_probe() const;

    /// The user of the current loan, none while the tester is free.
    std::optional<User> user() const;

    /// The refusal's text for a way in while the tester is lent: what holds it.
    QString busy_text() const;

private:
    // The current loan, 0 while free; shared with the probes, which only read it.
    std::shared_ptr<quint64> loan_ = std::make_shared<quint64>(0);
    quint64 last_ = 0;
    User user_ = User::update;
};

} // namespace kvt
