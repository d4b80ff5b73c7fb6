"""The limits every part of the tools holds numbers from outside to (market data, configurations,
options, the status view): one place, so that they agree."""

PRICE_CEILING = 100000.0   # CNY; the dearest A-share has never traded above a few thousand
TICK = 0.001               # the price step of exchange-listed funds
