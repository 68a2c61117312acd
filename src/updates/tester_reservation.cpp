/*
 * Keeps the tester's loan as a counter: take hands out the next number only while the shared loan
 * cell reads zero, while give_back and change_user act only for the loan that matches it. The cell
 * is shared with the probes, so they keep reading it after this object is gone.
 */
#include "tester_reservation.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

namespace kvt {

namespace {

    const char* name_of(TesterReservation::User user)
    {
        switch (user) {
        case TesterReservation::User::handover:
            return "handover";
        case TesterReservation::User::update:
            return "update";
        case TesterReservation::User::full_update:
            return "full_update";
        case TesterReservation::User::advanced_tool:
            return "advanced_tool";
        }
        return "?";
    }

} // namespace

// Zeroing the shared cell rather than dropping it is what makes any probe still alive read "free".
TesterReservation::~TesterReservation()
{
    *loan_ = 0;
}

std::function<bool()> TesterReservation::lent_probe() const
{
    // The lambda holds its own share of the cell, so calling it after the reservation is destroyed
    // reads the zero written there.
    return [loan = std::shared_ptr<const quint64>(loan_)] { return *loan != 0; };
}

quint64 TesterReservation::take(User user)
{
    if (lent()) {
        updates_log().warning(
            "设备正被占用 ({})，拒绝新的使用 ({})", name_of(user_), name_of(user));
        return 0;
    }
    *loan_ = ++last_;
    user_ = user;
    updates_log().info("设备借出 #{} ({})", *loan_, name_of(user));
    return *loan_;
}

void TesterReservation::give_back(quint64 loan)
{
    if (!holds(loan))
        return;
    updates_log().info("设备归还 #{} ({})", *loan_, name_of(user_));
    *loan_ = 0;
}

void TesterReservation::change_user(quint64 loan, User user)
{
    if (holds(loan))
        user_ = user;
}

std::optional<TesterReservation::User> TesterReservation::user() const
{
    if (!lent())
        return std::nullopt;
    return user_;
}

QString TesterReservation::busy_text() const
{
    switch (user_) {
    case User::handover:
        return QStringLiteral("固件更新正在准备中，请等待当前操作结束后再试。");
    case User::update:
    case User::full_update:
        return QStringLiteral("固件更新正在进行中，请等待更新结束后再试。");
    case User::advanced_tool:
        return QStringLiteral("高级固件工具正在烧录，请等待烧录结束后再试。");
    }
    return QString();
}

} // namespace kvt
