// Fills reported by the terminal: a filled order of a managed security with a
// pending record moves the grid; every other report only prints.
#include "common/globals.h"
#include "orders/fills.h"
#include "orders/orders.h"
#include "orders/place_order.h"
#include "records/records.h"

namespace qv {

void order_callback(const Value& ContextInfo, const Value& orderInfo, const Value& g_in) {
    adopt_state(g_in);
    auto field = [&](const char* name) { return orderInfo.attr(Value::text(name)); };
    print(T("收到order_callback："));
    print(field("m_strOptName"));
    print(field("m_strInstrumentName"));
    print(field("m_strOrderRef"));
    Value remark = field("m_strRemark");
    print(remark);
    print(tuple({T("成交数量"), field("m_nVolumeTraded")}));
    print(tuple({T("委托剩余量"), field("m_nVolumeTotal")}));
    print(field("m_strInsertDate"));
    print(field("m_strInsertTime"));
    Value tradedPrice = field("m_dTradedPrice");
    print(tuple({T("成交价格"), tradedPrice}));
    print(tuple({T("成交金额"), field("m_dTradeAmount")}));
    Value code = cat({field("m_strInstrumentID"), T("."), field("m_strExchangeID")});
    print(code);
    Value status = field("m_nOrderStatus");
    print(status);

    if (status != Value(56) || !Value(g()[T("paramObj")]).contains(code)) {
        print(tuple({T("状态值："), g()[T("order_status")]}));
        return;
    }
    Value p = g()[T("paramObj")][code];
    Value o = g()[T("otherParamObj")][code];
    if (!has_pending_order(code)) {
        // Also what a second report of the same fill finds.
        Value orders = g()[T("order_status")];
        print(tuple({code, T("错误：没有状态值，请检查")}));
        print(orders);
        write_log_file(ContextInfo, code, cat({T("没有状态值"), py_str(orders)}));
        return;
    }
    OrderKind kind;
    // A remark of none of the four kinds changes nothing.
    if (!kind_of_remark(remark, kind)) return;
    // The fill price is a host number: the grid stores it as a Python float.
    filled_live(kind, ContextInfo, code, p, o, py_float(tradedPrice));
}

void on_trade_response(const Value& context, const Value& trade_list) {
    (void)context;
    print(T("收到交易完成信息"));
    print(trade_list);
    print(trade_list.attr(T("order_id")));
    print(trade_list.attr(T("price")));
    print(trade_list.attr(T("amount")));
}

}  // namespace qv
