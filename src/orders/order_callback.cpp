// Fills reported by the terminal: a filled order of a managed security with a
// pending record moves the grid; every other report only prints.
#include "adjust/adjust.h"
#include "common/globals.h"
#include "orders/orders.h"
#include "orders/place_order.h"
#include "records/records.h"
#include "state/persistence.h"

namespace qv {

namespace {

// The fill price is a host number: the grid stores it as a Python float.
Value fill_price(const Value& tradedPrice) { return py_float(tradedPrice); }

void save_after_fill(const Value& ContextInfo, const Value& code) {
    g()[T("order_status")].del(code);
    write_param_file(ContextInfo);
}

void apply_first_buy(const Value& ContextInfo, const Value& code, const Value& p, const Value& o, const Value& price) {
    Value order = g()[T("order_status")][code];
    p[T("firstBuyFlag")] = T("手工填写");
    p[T("basePrice")] = price;
    p[T("planPositionAmount")] = order[T("amount")];
    write_log_file(ContextInfo, code, cat({T("首次买入股数："), py_str(order[T("amount")])}));
    o[T("lastTradeType")] = T("买入");
    o[T("fallbackRate")] = Value(0.002);
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    save_after_fill(ContextInfo, code);
}

void apply_fallback_sell(const Value& ContextInfo, const Value& code, const Value& p, const Value& o,
                         const Value& price) {
    Value order = g()[T("order_status")][code];
    write_log_file(ContextInfo, code,
                   cat({T("卖出数量："), py_str(order[T("amount")]), T("/"), py_str(p[T("planPositionAmount")])}));
    p[T("basePrice")] = price;
    updateMaxMinPrice(code, T("卖出"), price);
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) - Value(order[T("amount")]);
    g()[T("paramObj")][code] = p;
    g()[T("otherParamObj")][code] = o;
    if (Value(p[T("planPositionAmount")]) <= Value(0)) finish_plan(ContextInfo, code);
    save_after_fill(ContextInfo, code);
}

void apply_rebound_buy(const Value& ContextInfo, const Value& code, const Value& p, const Value& price) {
    Value order = g()[T("order_status")][code];
    p[T("basePrice")] = price;
    updateMaxMinPrice(code, T("买入"), price);
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) + Value(order[T("amount")]);
    write_log_file(ContextInfo, code, cat({T("反弹买入:"), py_str(order[T("amount")]), T("股")}));
    g()[T("paramObj")][code] = p;
    save_after_fill(ContextInfo, code);
}

void apply_bottom_buy(const Value& ContextInfo, const Value& code, const Value& p, const Value& price) {
    Value order = g()[T("order_status")][code];
    p[T("basePrice")] = price;
    p[T("planPositionAmount")] = Value(p[T("planPositionAmount")]) + Value(order[T("amount")]);
    Value toDownGrids = 3;
    p[T("downPrice")] = py_round(price * (Value(1) - toDownGrids * py_abs(p[T("downGridRate")])), 3);
    updateMaxMinPrice(code, T("买入"), price);
    write_log_file(ContextInfo, code, cat({T("底部横盘买入"), py_str(order[T("amount")]), T("股，网格下限修改为："),
                                           py_str(p[T("downPrice")])}));
    g()[T("paramObj")][code] = p;
    save_after_fill(ContextInfo, code);
}

}  // namespace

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
    if (remark == T("Velmora首次买入")) {
        apply_first_buy(ContextInfo, code, p, o, fill_price(tradedPrice));
    } else if (remark == T("Velmora回落卖出")) {
        apply_fallback_sell(ContextInfo, code, p, o, fill_price(tradedPrice));
    } else if (remark == T("Velmora反弹买入")) {
        apply_rebound_buy(ContextInfo, code, p, fill_price(tradedPrice));
    } else if (remark == T("Velmora底部横盘买入")) {
        apply_bottom_buy(ContextInfo, code, p, fill_price(tradedPrice));
    }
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
