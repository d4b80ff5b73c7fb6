"""Seeds for the atheris corpus: a few real files of both kinds, in the input layout of
fuzz_readers.py (a flags byte, the split point, the configuration bytes, the parameter bytes)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from tests.reliability.reader_model import SAMPLE  # noqa: E402

PARAM = ('"512880.SH":{"code":"512880.SH","fallbackRate":0.002,"reboundRate":0.002,"max_price":0,'
         '"min_price":999999,"lastTradeType":"买入","inflectPointRestart":"半坡重启","lastCloseDate":"20000101",'
         '"lastClosePrice":0},\n')
FULL_WIDTH = SAMPLE.replace('"', "\u201c").replace(",", "\uff0c").replace(":", "\uff1a")


def seed(config, param, flags):
    """atheris's ConsumeIntInRange(0, n) reads as many bytes as n needs, little end first."""
    c, p = config.encode("utf-8"), param.encode("utf-8")
    total = len(c) + len(p)
    width = max(1, (total.bit_length() + 7) // 8)
    return bytes([flags]) + len(c).to_bytes(width, "little") + c + p


def main(folder):
    for i, (config, param, flags) in enumerate([(SAMPLE, PARAM, 0x11), (SAMPLE, "", 0x10), (FULL_WIDTH, PARAM, 0x01),
                                                 (SAMPLE[:150], PARAM[:60], 0x21)]):
        with open(os.path.join(folder, "seed%d" % i), "wb") as f:
            f.write(seed(config, param, flags))


if __name__ == "__main__":
    main(sys.argv[1])
