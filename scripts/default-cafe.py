#!/usr/bin/env python3
"""Writes the default cafe into a stand-in web service folder: the cafe's configuration with its
prepared broadcasts, its goods with their pictures, films (the first with a poster), notice page, a
flash sale and a draw on timers counted from now (the draw under a new id each time), the standard
voice pack in the voice folder the configuration names and the broadcasts' background music.

default-cafe.py ROOT PAGES VOICE_PACK [SALE_MINUTES] [DRAW_MINUTES]
"""
import json
import os
import shutil
import struct
import sys
import time
import zlib

# The trial cafe's unlock password for a locked seat; a cafe sets its own on the web service.
UNLOCK_PASSWORD = "8888"
# The trial's operator (the console's log-in takes any name and password; this one is shown in
# the shift line).
OPERATOR = "收银员小王"
# The prepared broadcasts of the console's 广播 page: (subject, voice file in the voice pack,
# background music file or "", its name). Their voices are spoken into the pack at build time
# (phrases.tsv); the backgrounds are the pack's two tunes, put in center/background/.
BROADCASTS = [
    ("欢迎光临", "boyin_welcome.wav", "bg_light.wav", "轻音乐"),
    ("禁止吸烟", "boyin_nosmoking.wav", "", ""),
    ("注意保管财物", "boyin_belongings.wav", "bg_piano.wav", "钢琴曲"),
]
BACKGROUND_TUNES = {"bg_light.wav": "抽奖背景.wav", "bg_piano.wav": "抽奖音乐1.wav"}


# The pictures lie under the stand-in's files folder: a goods picture at
# image_url + "smallImages/" + image and image_url + "bigImages/" + image, a film's at image_url + image.
PICTURE_URL = "${BASE}files/"
SMALL_SIDE, BIG_SIDE = 160, 480
POSTER_SIZE = (300, 420)


def png(width, height, colour):
    """A picture of the colour, lighter towards the top, with a white disc in its middle."""
    red, green, blue = colour
    cx, cy, radius = width / 2, height / 2, min(width, height) * 0.3
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        light = 1.0 + 0.4 * (1 - y / height)
        row = [min(255, int(c * light)) for c in (red, green, blue)]
        for x in range(width):
            rows += b"\xff\xff\xff" if (x - cx) ** 2 + (y - cy) ** 2 < radius ** 2 else bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def write_picture(root, path, data):
    file = os.path.join(root, "files", path)
    os.makedirs(os.path.dirname(file), exist_ok=True)
    with open(file, "wb") as out:
        out.write(data)


def write(root, name, value):
    with open(os.path.join(root, name), "w", encoding="utf-8") as out:
        json.dump(value, out, ensure_ascii=False)


def last_draw_id(root):
    try:
        with open(os.path.join(root, "getTaskList.json"), encoding="utf-8") as listed:
            return max(int(task["task_id"]) for task in json.load(listed)["data"])
    except (OSError, ValueError, KeyError, TypeError):
        return 0


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    root, pages, voice_pack = sys.argv[1:4]
    sale_minutes = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    draw_minutes = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    os.makedirs(root, exist_ok=True)
    # Times of the web service: the cafe's wall-clock time counted as UTC, less 8 hours.
    now = int(time.time()) + time.localtime().tm_gmtoff - 8 * 3600

    # "${BASE}" is the stand-in's own address (it fills it in when it answers).
    config = {
        "SPEECH": {
            "CLIENT_URL_ADDR": "${BASE}site/",
            "CLOUND_SERVER_DIR": "${BASE}cloud/",
            "CENTER_SERVER_DIR": "${BASE}center/",
            "CLIENT_SHOW_MODEL": json.dumps(["goods", "movie", "music", "call", "activity"]),
            "BROADCAST": {
                "BROADCAST_TYPE": 2, "BROADCAST_VOIC_TYPE": "xiaoyan",
                "CALL_TYPETEXT_LIST": {"call_custom": ["来杯水", "换耳机"]}, "CALL_INTERVAL": 30,
                "MUSIC_LOCAL_OPEN": 1, "MUSIC_LIBRARY": 2,
            },
            # Each voice lies at CENTER_SERVER_DIR + voice_id + "/" + url, each background at
            # CENTER_SERVER_DIR + "background/" + bg_music_id; the voice program fetches both.
            "BOYIN": {"BOYIN_MUSIC_LIST": [{
                "broadcast_theme_id": n, "name": name, "voice_id": "xiaoyan", "url": voice, "voice_name": "女声",
                "bg_music_id": background, "bg_music_name": background_name, "edit_flag": 0}
                for n, (name, voice, background, background_name) in enumerate(BROADCASTS, 1)]},
            "TIMING": {"TIMING_MUSIC_LIST": []},
        },
        "SYSTEM": {"CLIENT_MODAL": 1, "CLIENT_SHOW_INDEX": 1, "CLIENT_SKIN": 1},
        "SECKILL": {"SECKILL_START": 2, "WINDOW_START": 2, "WINDOW_MIN": 1, "BRO_START": 2},
        "SMS": {"SEND_TIME": 79200, "SMS_START": 0},
        # The seats' unlock password (the lock screen's "计算机锁定" window).
        "BQ": {"OPEN_START": 0, "UNLOCK_PASS": UNLOCK_PASSWORD},
        "TEMPERATURE": {"OPEN_START": 0},
        # The seats start their hardware host and report to the core (the console's 硬件信息).
        "HW": {"OPEN_START": 2},
    }
    write(root, "getConfig.json", {"status": 1, "data": config})
    stamp = now
    write(root, "getConfigTime.json", {"status": 1, "data": {
        "config_time": stamp, "task_time": stamp, "movie_time": stamp, "goods_time": stamp, "activity_time": stamp,
        "computer_time": 0, "hardware_time": 0, "temperature_time": 0, "message_time": 0, "sys_time": 0,
        "notice_time": stamp, "tsnotice_time": 0, "quizzes_time": 0, "letter_time": 0, "win_time": 0,
        "image_time": 0, "lw_time": 0, "lw_voice": 0}})
    write(root, "netbarLogin.json", {"status": 1, "data": {
        "netbar_id": 1001, "netbar_name": "演示网吧", "area": "杭州", "db_name": "db1001", "pre_username": "nb1001",
        "netbar_type": "1", "netbar_time": "2030-12-31"}})

    goods = [
        ("1", "冰红茶", "3.00", "瓶", "饮料"), ("2", "可乐", "3.00", "罐", "饮料"), ("3", "矿泉水", "2.00", "瓶", "饮料"),
        ("4", "红牛", "6.00", "罐", "饮料"), ("5", "泡面", "5.00", "碗", "零食"), ("6", "薯片", "6.00", "包", "零食"),
        ("7", "火腿肠", "2.00", "根", "零食"), ("8", "上网卡 10 元", "10.00", "张", "卡类"),
    ]
    colours = [(200, 60, 40), (150, 20, 30), (40, 120, 200), (180, 150, 20), (220, 120, 30), (200, 170, 60),
               (170, 70, 90), (60, 140, 90)]
    for g, colour in zip(goods, colours):
        write_picture(root, "smallImages/goods%s.png" % g[0], png(SMALL_SIDE, SMALL_SIDE, colour))
        write_picture(root, "bigImages/goods%s.png" % g[0], png(BIG_SIDE, BIG_SIDE, colour))
    write(root, "getGoodsList.json", {"status": 1, "data": {"goods_list": [
        {"goodsId": g[0], "goods_name": g[1], "price": g[2], "unit": g[3], "goods_classe": g[4],
         "image_url": PICTURE_URL, "image": "goods%s.png" % g[0]} for g in goods]}})
    # The console's log-in and hand-over (both the web action consoleLogin): the shift, and the
    # goods the cashier sells, with codes, barcodes, pinyin initials, prices and stock.
    initials = {"1": "BHC", "2": "KL", "3": "KQS", "4": "HN", "5": "PM", "6": "SP", "7": "HTC", "8": "SWK"}
    write(root, "consoleLogin.json", {"status": 1, "info": "${BASE}site/", "data": {
        "goods_list": [{
            "goods_id": int(g[0]), "goods_classe": g[4], "goods_name": g[1], "codenumber": "%03d" % int(g[0]),
            "codebar": "69%011d" % int(g[0]), "letter": initials[g[0]], "rebate": float(g[2]), "goods_number": 50,
            "goods_order": int(g[0]), "memo": g[3]} for g in goods],
        "class_list": [{"classe_name": name} for name in ("饮料", "零食", "卡类")],
        "bill_code": "B%d" % now, "bill_begindate": time.strftime("%Y-%m-%d %H:%M:%S"), "bill_begindate_int": now,
        "relief_name": "白班", "relief_id": 1, "market_name": "前台", "market_id": 1, "bill_upMoney": 100.0,
        "bill_usernickname": OPERATOR, "bill_userid": 1,
        "relief_list": [{"relief_id": 1, "relief_name": "白班"}, {"relief_id": 2, "relief_name": "夜班"}],
        "print_type": 0, "print_url": ""}})
    write_picture(root, "film1.png", png(*POSTER_SIZE, (30, 50, 110)))
    write(root, "getMovieList.json", {"status": 1, "data": {"y_list": [
        {"name": "流浪地球", "type": "科幻", "year": "2019", "score": "7.9", "content": "太阳即将毁灭，人类带着地球逃离太阳系。",
         "image_url": PICTURE_URL, "image": "film1.png"},
        {"name": "你好，李焕英", "type": "喜剧", "year": "2021", "score": "7.7", "content": "穿越回到母亲年轻的时候。"},
        {"name": "哪吒之魔童降世", "type": "动画", "year": "2019", "score": "8.4", "content": "我命由我不由天。"},
        {"name": "长津湖", "type": "战争", "year": "2021", "score": "7.4", "content": "冰天雪地里的战斗。"},
    ]}})

    # No "distance_time": the stand-in counts the seconds to the start at each answer, so that a
    # core started again after the sale does not take it for one still to come.
    sale_at = now + sale_minutes * 60
    write(root, "activityConfig.json", {"status": 1, "data": {"SECKILL_GOODS": [{
        "seckill_id": 31, "begin_date": sale_at, "goods_name": "可乐", "number": 5, "price": 3, "seckill_price": 1,
        "is_auto": 0}]}})
    draw_at = now + draw_minutes * 60
    # A new draw at every start: the core never runs a draw again whose id it finished, so a fixed
    # id gave a draw at the first start only. The id is the second of this start on the web
    # service's clock, or one past the last start's id where two starts share a second.
    draw_id = max(now, last_draw_id(root) + 1)
    write(root, "getTaskList.json", {"status": 1, "data": [{
        "task_id": draw_id, "bill_date": draw_at, "toff": 0, "min_peoplecount": 0, "broadcast_open": "开启",
        "prize_count": 2, "prize_money": 105, "user_type": 0, "draw_type": "自动", "title": "演示抽奖",
        "scroll_text": "报名就有机会赢取机械键盘", "goods_list": [
            {"awardsseleted_name": 1, "prizeseleted_name": "机械键盘", "winning_number": 1, "goods_price": 99},
            {"awardsseleted_name": 3, "prizeseleted_name": "可乐", "winning_number": 2, "goods_price": 3}]}]})

    # The notice the cafe edits on the web service: our notice page.
    with open(os.path.join(pages, "notice.html"), encoding="utf-8") as page:
        write(root, "getNotice.json", {"status": 1, "data": page.read()})

    voices = os.path.join(root, "center", "xiaoyan")
    if os.path.isdir(voices):
        shutil.rmtree(voices)
    shutil.copytree(voice_pack, voices)
    backgrounds = os.path.join(root, "center", "background")
    os.makedirs(backgrounds, exist_ok=True)
    for name, tune in BACKGROUND_TUNES.items():
        if os.path.isfile(os.path.join(voice_pack, tune)):
            shutil.copyfile(os.path.join(voice_pack, tune), os.path.join(backgrounds, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
